/*
 * Builds the command line that opens a script and starts it as a child process. Both constructors
 * store a function instead of a list, and arguments calls it each time, so a changed preference
 * takes effect without a new launcher. Since start adds nothing to its list, the result of
 * arguments has to be passed to it.
 */
#include "spot/reaper/ReaperLauncher.h"

#include "platform/Preferences.h"

#include <QVariantList>

namespace lumeret {

ReaperLauncher::ReaperLauncher() : command_([] { return command(Preferences::standard()); }) {}

ReaperLauncher::ReaperLauncher(QStringList command)
    : command_([command = std::move(command)] { return command.isEmpty() ? defaultCommand() : command; }) {}

QStringList ReaperLauncher::command(const Preferences& preferences) {
    const auto value = preferences.object(commandKey);
    if (!value) return defaultCommand();
    if (value->typeId() == QMetaType::QString) {
        const QString program = value->toString();
        return program.isEmpty() ? defaultCommand() : QStringList {program};
    }
    if (value->typeId() != QMetaType::QVariantList) return defaultCommand();
    QStringList command;
    for (const QVariant& item : value->toList()) {
        // One entry that is not a text discards the whole list; skipping just that entry would
        // shift the arguments after it.
        if (item.typeId() != QMetaType::QString) return defaultCommand();
        command << item.toString();
    }
    // Only the program must be non-empty; empty arguments after it are kept.
    if (command.isEmpty() || command.front().isEmpty()) return defaultCommand();
    return command;
}

QStringList ReaperLauncher::arguments(const QString& scriptPath) const { return command_() << scriptPath; }

std::unique_ptr<ChildProcess> ReaperLauncher::start(const QStringList& arguments) {
    ChildProcess::Options options;
    options.standardInput = ChildProcess::Stdio::inherit();
    options.standardOutput = ChildProcess::Stdio::inherit();
    options.standardError = ChildProcess::Stdio::inherit();
    return std::make_unique<ChildProcess>(arguments, options);
}

}  // namespace lumeret
