#pragma once

#include "platform/ChildProcess.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace lumeret {

class Preferences;

// Hands a script file to REAPER: a command from the preferences, by default the `reaper` executable,
// started with the script's path as its last argument. REAPER runs the script; the launcher may end
// before it does.
class ReaperLauncher {
public:
    // A list of texts (the program and its leading arguments) or one text (the program alone).
    static inline const QString commandKey = QStringLiteral("Lumeret.Reaper.LaunchCommand");
    static QStringList defaultCommand() { return {QStringLiteral("reaper")}; }

    // Reads the command from the standard preferences at every launch.
    ReaperLauncher();
    // A fixed command (tests).
    explicit ReaperLauncher(QStringList command);

    // The configured command; a missing, empty or malformed preference gives the default.
    static QStringList command(const Preferences& preferences);

    // The command read now, with the script's path appended.
    QStringList arguments(const QString& scriptPath) const;
    // Starts those arguments with inherited standard streams. Throws NativeError when it cannot start.
    static std::unique_ptr<ChildProcess> start(const QStringList& arguments);

private:
    std::function<QStringList()> command_;
};

}  // namespace lumeret
