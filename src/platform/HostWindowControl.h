#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace lumeret {

// Whether a host application's window is the frontmost one. The desktops we run on give no portable
// answer (Wayland hides other clients' windows; X11 window managers differ), so the answer here is
// "unknown" unless a provider is installed. Callers decide what unknown means for them.
class HostWindowControl {
public:
    enum class Frontmost { yes, no, unknown };

    // nullopt: cannot tell.
    using Provider = std::function<std::optional<bool>(const QString& bundleIdentifier)>;

    static Frontmost frontmost(const QString& bundleIdentifier);
    // Replaces the answer (tests, or a desktop that can tell); an empty provider goes back to unknown.
    static void setProvider(Provider provider);
};

}  // namespace lumeret
