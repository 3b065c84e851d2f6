#pragma once

#include "diagnostics/ApplicationServices.h"

namespace lumeret::testing {

// Application services whose answers a test sets; the defaults are those of an application without
// windows.
struct FakeApplicationServices : ApplicationServices {
    QString category = QStringLiteral("none");
    bool keyWindow = false;
    std::optional<QString> eventID;
    std::optional<QString> focus;
    bool modal = false;

    QString windowCategory() const override { return category; }
    bool hasKeyWindow() const override { return keyWindow; }
    std::optional<QString> currentEventID() const override { return eventID; }
    std::optional<QString> keyWindowFocus() const override { return focus; }
    bool modalWindowShown() const override { return modal; }
    void checkSpotCancelled(DiagnosticArea) const override {}
};

// Installs services while alive and restores the default after.
class InstalledServices {
public:
    explicit InstalledServices(ApplicationServices& services) { Diagnostics::installApplicationServices(&services); }
    ~InstalledServices() { Diagnostics::installApplicationServices(nullptr); }
    InstalledServices(const InstalledServices&) = delete;
    InstalledServices& operator=(const InstalledServices&) = delete;
};

}  // namespace lumeret::testing
