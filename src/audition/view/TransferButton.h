#pragma once

#include "platform/ui/BrandButton.h"

namespace lumeret {

// A brand button whose title changes while a transfer runs ("Spot" ↔ "Cancel" ↔ "Cancelling…").
class TransferButton : public BrandButton {
    Q_OBJECT
public:
    using BrandButton::BrandButton;

    const QString& title() const { return label(); }
    void setTitle(const QString& title) { setLabel(title); }
};

}  // namespace lumeret
