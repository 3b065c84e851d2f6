// The session's "Audio Files" folder: the session path in command output and the lookup through Pro Tools.
#include "protools/PTSLService.h"

#include "spot/SpotCancellation.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "platform/AppInfo.h"
#include "platform/MainQueue.h"
#include "transfer/PTSLError.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <system_error>

namespace lumeret {

// Tries the JSON field session_path, then path, then a plain text line. The lazy capture leaves
// out trailing blanks, so "Session Path:  /A/Mix.ptx  " gives "/A/Mix.ptx".
std::optional<QString> PTSLService::sessionPath(const QString& text) {
    if (auto path = jsonString(QStringLiteral("session_path"), text)) return path;
    if (auto path = jsonString(QStringLiteral("path"), text)) return path;
    static const QRegularExpression line(QStringLiteral("^\\s*session\\s+path\\s*:\\s*(.+?)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const auto match = line.match(text);
    if (match.hasMatch()) return match.captured(1);
    return std::nullopt;
}

// Works out the folder from the path alone and does not check that "Audio Files" exists in it. A
// session file "/A/Mix/Mix.ptx" and its folder "/A/Mix" both give "/A/Mix/Audio Files". Blank
// input gives none.
std::optional<std::filesystem::path> PTSLService::audioFilesDirectory(const QString& sessionPath) {
    const QString trimmed = sessionPath.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const std::filesystem::path path(trimmed.toStdString());
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    std::filesystem::path base;
    // The directory test comes before the suffix test, so a real folder whose name ends in .ptx is
    // still taken as the session folder.
    if (!error && std::filesystem::is_directory(status)) {
        base = path;
    } else if (QFileInfo(trimmed).suffix().toLower() == QLatin1String("ptx")) {
        // Decided by suffix without needing the file to exist: a .ptx path that cannot be reached
        // from here still resolves to its parent.
        base = path.parent_path();
    } else if (error || !std::filesystem::exists(status)) {
        // A path that cannot be read and has no .ptx suffix is taken to be the session folder
        // itself, whereas an existing file of another type falls through to its parent.
        base = path;
    } else {
        base = path.parent_path();
    }
    return base / "Audio Files";
}

// Tries the commands in the given order and returns the folder from the first usable answer. A
// failed command is noted and the next one gets its turn; the call throws once the list is used
// up, with the collected reasons in the message. The timeout is handed to each command, so the
// whole lookup can take longer than that.
std::filesystem::path PTSLService::querySessionAudioFilesDirectory(const QString& sessionID,
                                                                   const std::filesystem::path& executable,
                                                                   const QStringList& commands, double timeout) {
    QStringList failures;
    for (const QString& command : commands) {
        try {
            SpotCancellation::checkCancelled(DiagnosticArea::proTools);
            const BridgeResult result = run(executable, {command, QStringLiteral("-header:session_id"), sessionID}, timeout);
            validatedOutput(result, QStringLiteral("Read current Pro Tools session"));
            // Standard output and standard error are searched together, so the path is found in
            // whichever stream carries it.
            const QString output = result.joined();
            const auto path = sessionPath(output);
            const auto folder = path ? audioFilesDirectory(*path) : std::nullopt;
            if (folder) {
                Diagnostics::library(QStringLiteral("ptsl_session_path_resolved"),
                                     {{QStringLiteral("command"), command},
                                      {QStringLiteral("audio_files"), QString::fromStdString(folder->string())}});
                return *folder;
            }
            // An answer without a path is a failure too, even though the command itself succeeded;
            // the shortened output goes into the final message.
            failures.append(command + QStringLiteral(": response contained no session path (") + concise(output) +
                            QLatin1Char(')'));
        } catch (...) {
            failures.append(command + QStringLiteral(": ") + describeError(std::current_exception()));
        }
    }
    throw PTSLError::execution(QStringLiteral("Could not read the current Pro Tools session path. Save the session and try again. ") +
                               failures.join(QStringLiteral(" \u00B7 ")));
}

PTSLService::BridgeResult PTSLService::runRegistration(const std::filesystem::path& executable) {
    const nlohmann::json request = {{"company_name", "Internal"}, {"application_name", AppInfo::name().toStdString()}};
    return run(executable,
               {QStringLiteral("RegisterConnection"), QStringLiteral("-json_request"), QString::fromStdString(request.dump())},
               30.0);
}

// Runs on the service queue, since registering and asking for the path wait on outside commands. A
// remembered folder that still exists answers at once; otherwise the chain is executable,
// registration, session identifier, path query. Any exception on the way becomes the result
// instead of leaving the queue block.
void PTSLService::currentSessionAudioFilesDirectory(std::function<void(FolderResult)> completion) {
    queue_.async([this, completion = std::move(completion)] {
        FolderResult outcome;
        try {
            const auto entry = sessionDirectory_.entry();
            // The remembered folder is checked on disk first, because it may have been moved or
            // its volume unmounted since it was stored.
            if (entry && SpotSessionMediaDirectory::isDirectory(entry->audioFilesDirectory)) {
                outcome = entry->audioFilesDirectory;
            } else {
                const auto executable = executableURL();
                if (!executable) throw PTSLError::bridgeMissing();
                const BridgeResult registration = runRegistration(*executable);
                validatedOutput(registration, QStringLiteral("Connect to Pro Tools"));
                const auto sessionID = jsonString(QStringLiteral("session_id"), registration.joined());
                if (!sessionID)
                    throw PTSLError::execution(
                        QStringLiteral("Pro Tools accepted the connection but returned no session identifier."));
                // Read again after registration so that resolve gets the entry as it stands now.
                // With no entry it gets no session name and version 0.
                const auto current = sessionDirectory_.entry();
                const auto resolution = sessionDirectory_.resolve(
                    current ? std::optional<QString>(current->sessionName) : std::nullopt,
                    current ? current->hostMajorVersion : 0, false, false, [&] {
                        // The lookup captures the local session identifier and executable by
                        // reference, so it may run only while resolve is on the stack.
                        return querySessionAudioFilesDirectory(
                            *sessionID, *executable, {QStringLiteral("GetSessionPath"), QStringLiteral("CId_GetSessionPath")},
                            8.0);
                    });
                outcome = resolution.directory;
            }
        } catch (...) {
            outcome = std::current_exception();
            Diagnostics::failure(QStringLiteral("ptsl_spot_failed"), std::get<std::exception_ptr>(outcome),
                                 QStringLiteral("Spot"));
        }
        // Success and failure share this one post, so the caller gets a single completion for the
        // request, on the main queue. The result is copied into the block because the local is
        // gone by the time it runs.
        MainQueue::post([completion, outcome] { completion(outcome); });
    });
}

}  // namespace lumeret
