#pragma once

#include "platform/ui/BrandButton.h"

namespace lumeret {

// A brand button whose title can change after creation ("Spot" ↔ "Cancel" ↔ "Cancelling…").
class TransferButton : public BrandButton {
    Q_OBJECT
public:
    TransferButton(const QString& title, Kind kind, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    void setTitle(const QString& title);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

}  // namespace lumeret
