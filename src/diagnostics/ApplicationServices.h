#pragma once

#include "diagnostics/taxonomy/DiagnosticArea.h"

#include <QString>

#include <optional>

namespace lumeret {

// What libraries below the application ask of it: the state of its windows and shortcut router, and
// the cancellation of the running spot. Core libraries never include widgets or the spot planner, so
// the application installs its answers once at launch; until then (and in tests) a default answers
// "none", false or nothing and never cancels.
class ApplicationServices {
public:
    virtual ~ApplicationServices() = default;

    // "none" (no application object, or it is not active), "other" (no key window, or another window),
    // "modal" (the key window is a sheet) or "main". Main thread.
    virtual QString windowCategory() const = 0;
    // Whether the application has a key window. Main thread.
    virtual bool hasKeyWindow() const = 0;
    // The identifier of the key event the shortcut router is dispatching now. Main thread.
    virtual std::optional<QString> currentEventID() const = 0;
    // The focus word of the shortcut router's context for the key window; nothing when no rule applies
    // (recorded as "other"). Main thread.
    virtual std::optional<QString> keyWindowFocus() const = 0;
    // Whether an application-modal window is shown now. Main thread.
    virtual bool modalWindowShown() const = 0;
    // Throws the cancellation error of the running spot when it was cancelled; returns otherwise. Any
    // thread.
    virtual void checkSpotCancelled(DiagnosticArea area) const = 0;
};

// The answers of a process without windows: "none", false or nothing, and never cancelled. The default
// until the application installs its own, and the base of what a windowless run installs.
class WindowlessApplicationServices : public ApplicationServices {
public:
    QString windowCategory() const override { return QStringLiteral("none"); }
    bool hasKeyWindow() const override { return false; }
    std::optional<QString> currentEventID() const override { return std::nullopt; }
    std::optional<QString> keyWindowFocus() const override { return std::nullopt; }
    bool modalWindowShown() const override { return false; }
    void checkSpotCancelled(DiagnosticArea) const override {}
};

namespace Diagnostics {

// Installs the application's services; nullptr restores the default. The services must outlive their
// installation. Installed once at launch, before other threads ask.
void installApplicationServices(ApplicationServices* services);
// The installed services, or the default.
const ApplicationServices& applicationServices();

}  // namespace Diagnostics
}  // namespace lumeret
