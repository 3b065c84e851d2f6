#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace lumeret {

class ActiveWindowWatch;

// Which host applications run, and when a host or this application became active. The running test
// is a /proc scan by default; activations are reported by whoever sees them (the application's own
// state for itself). Tests script both.
class HostActivity {
public:
    using RunningTest = std::function<bool(const QString& bundleIdentifier)>;

    explicit HostActivity(RunningTest running = {});
    ~HostActivity();

    // Case-insensitive on the identifier.
    bool isRunning(const QString& bundleIdentifier) const;

    int addHostActivatedObserver(std::function<void(const QString& bundleIdentifier)> observer);
    int addApplicationActivatedObserver(std::function<void()> observer);
    void removeObserver(int token);

    // Calls the observers on the calling thread (the main thread in the application).
    void noteHostActivated(const QString& bundleIdentifier);
    void noteApplicationActivated();

    // Brings a running host to the front: the first of the identifiers (in order of preference,
    // ignoring case) that runs. Only the identifier counts: a process whose name merely contains a
    // host's name is never chosen. The activator does the work and is not waited for; the default one
    // runs the configured command and does nothing where none is configured, as on desktops that let
    // no application raise another. Answers the identifier handed to the activator, if any.
    using Activator = std::function<void(const QString& bundleIdentifier)>;
    std::optional<QString> activate(const QStringList& bundleIdentifiers) const;
    void setActivator(Activator activator);

    // The configured activation command: LUMERET_HOST_ACTIVATE_COMMAND split like a shell word list,
    // with the identifier appended as its last argument; empty when none is configured.
    static inline const char* activationCommandVariable = "LUMERET_HOST_ACTIVATE_COMMAND";
    static QStringList activationCommand(const QString& bundleIdentifier);

    // Follows the window in front where an X11 desktop publishes it: an executable coming to the front
    // is noted as an activation (a host's by its identifier, any other by its file name). False where no display answers (Wayland without
    // X); activations then come only from whoever notes them. An empty display name means DISPLAY.
    // Main thread.
    bool watchFrontmost(const QByteArray& display = {});
    // Whether the host's window is in front; nothing where the desktop does not say (no watch, or no
    // window manager publishing the active window). Main thread.
    std::optional<bool> isFrontmost(const QString& bundleIdentifier) const;

    // Process names a host runs under here, by bundle identifier (lower case).
    static QStringList processNames(const QString& bundleIdentifier);
    // The host an executable belongs to, by its file name; nothing for any other program.
    static std::optional<QString> bundleIdentifierForExecutable(const QString& path);
    // True when a process of the current user runs under one of the names (/proc/<pid>/comm).
    static bool scanProc(const QStringList& names);
    // How many processes of the current user (the real user id) run under one of the names.
    static int countProc(const QStringList& names);

private:
    RunningTest running_;
    Activator activator_;
    mutable std::mutex lock_;
    int nextToken_ = 1;
    std::map<int, std::function<void(const QString&)>> hostObservers_;
    std::map<int, std::function<void()>> applicationObservers_;
    std::unique_ptr<ActiveWindowWatch> frontWatch_;
};

}  // namespace lumeret
