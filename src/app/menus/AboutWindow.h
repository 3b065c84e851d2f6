#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace lumeret {

// The small About window: icon, name, version and the link to the legal texts. Closing hides it.
class AboutWindow : public QWidget {
public:
    static constexpr int width = 360;
    static constexpr int height = 260;

    explicit AboutWindow(std::function<void()> showLegalDocuments, QWidget* parent = nullptr);

    QLabel* iconView() const { return icon_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* versionLabel() const { return version_; }
    QPushButton* legalLink() const { return legal_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* version_ = nullptr;
    QPushButton* legal_ = nullptr;
};

}  // namespace lumeret
