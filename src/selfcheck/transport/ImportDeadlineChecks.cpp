/*
 * Checks that a slow or refused import reaches the host once and that media the host may refer to
 * survives a time-out. One part uses a client that keeps reporting the host as unavailable and
 * counts the tries. The other runs an import that takes 0.35 s under a generous and a tight limit,
 * through the persistent helper and then the process client, and ends with a helper that reports a
 * time-out itself. Client and helper append to the same `calls` file, so a single line there means
 * one delivery by either route.
 */
#include "diagnostics/DiagnosticFailure.h"
#include "protools/PTSLPersistentTransport.h"
#include "protools/PTSLService.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/FixtureFiles.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/transport/PTSLTransportChecks.h"
#include "spot/SpotCancellation.h"
#include "spot/media/SpotOperationCleanup.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>

namespace lumeret::PTSLTransportSelfCheck {

namespace {

const QString prefix = QStringLiteral("ptslTransport: ");

// A text as a Python string literal: JSON's escapes are Python's too, and JSON leaves "/" alone.
QString pythonLiteral(const QString& text) {
    // dump() also adds the surrounding quotes and leaves other than ASCII characters as UTF-8,
    // which Python 3 expects in its source.
    return QString::fromStdString(nlohmann::json(text.toStdString()).dump());
}

// Answers every run request after 0.35 s, logging the delivery and the request's budget. Its lines are
// Python's default serialisation, with a blank after each ":" and ",".
QString slowHelper(const QString& calls, const QString& budgets) {
    // The delivery is logged before the sleep, so a request whose caller has given up is still
    // counted. Output is flushed because Python buffers it in blocks when it goes to a pipe, and
    // the hello would otherwise not arrive.
    return QStringLiteral("#!/usr/bin/python3\n"
                          "import json, sys, time\n"
                          "CALLS = ") + pythonLiteral(calls) + QStringLiteral("\n"
                          "BUDGETS = ") + pythonLiteral(budgets) + QStringLiteral("\n"
                          "print(json.dumps({\"event\": \"hello\", \"protocol\": 1, \"pid\": 0}), flush=True)\n"
                          "for line in sys.stdin:\n"
                          "    request = json.loads(line)\n"
                          "    if request.get(\"op\") != \"run\":\n"
                          "        continue\n"
                          "    with open(CALLS, \"a\") as log:\n"
                          "        log.write(\"persistent\\n\")\n"
                          "    with open(BUDGETS, \"a\") as log:\n"
                          "        log.write(str(request.get(\"timeout_ms\")) + \"\\n\")\n"
                          "    time.sleep(0.35)\n"
                          "    print(json.dumps({\"event\": \"result\", \"id\": request.get(\"id\"), \"outcome\": \"completed\",\n"
                          "                      \"sent\": True, \"exit_code\": 0, \"stdout\": \"completed\", \"stderr\": \"\",\n"
                          "                      \"duration_ms\": 350}), flush=True)\n");
}

// Says hello, answers the first request with a time-out that may have reached the host, and ends.
QString timeoutHelperBody(const QString& calls) {
    // The delivery is logged before the answer goes out. A repeat through a fresh helper or
    // through the client would add a second line to the same file.
    return QStringLiteral("printf '%s\\n' '{\"event\":\"hello\",\"protocol\":1,\"pid\":0}'\n"
                          "IFS= read -r line\n"
                          "id=$(printf '%s\\n' \"$line\" | /usr/bin/sed -E 's/.*\"id\":\"([^\"]*)\".*/\\1/')\n"
                          "printf '%s\\n' persistent >> ") + shellQuoted(calls) + QStringLiteral("\n"
                          "printf '{\"event\":\"result\",\"id\":\"%s\",\"outcome\":\"timeout\",\"sent\":true,\"exit_code\":1}\\n' \"$id\"");
}

// The deadline sub-check's own state, put back however it ends.
class DeadlineRestore {
public:
    DeadlineRestore() = default;
    // Runs while the sub-check's transport mode is still in force, and also when an assertion
    // throws. The helper is stopped before the cancel state is cleared.
    ~DeadlineRestore() {
        PTSLPersistentTransport::shared().shutdown();
        SpotCancellation::reset();
    }
    // A copy would shut the transport down a second time when it was destroyed.
    DeadlineRestore(const DeadlineRestore&) = delete;
    DeadlineRestore& operator=(const DeadlineRestore&) = delete;

private:
    // Destroyed after the body above: the override goes back last.
    TransportOverride override_;
};

}  // namespace

// Without the helper there is no sent field, just the client's text and exit code. That is not
// enough to show that an Import stayed away from the host, so it gets one try, while a read may be
// repeated.
void processRetrySafety(const QString& root) {
    const TransportOverride process(PTSLTransportMode::process);
    const QDir folder(QDir(root).filePath(QStringLiteral("process-retry")));
    if (!QDir().mkpath(folder.path())) throw SelfCheckError::assertion(QStringLiteral("could not create process-retry"));
    const QString client = folder.filePath(QStringLiteral("ptslcmd"));
    const QString calls = folder.filePath(QStringLiteral("calls.txt"));
    // HostReadyCheck is refused like the commands themselves, so the retries cannot end in success
    // and have to stop at the service's limit. It is logged in the same file, which is why the
    // checks count by command name.
    script(client, QStringLiteral("command=$1\nprintf '%s\\n' \"$command\" >> ") + shellQuoted(calls) +
                       QStringLiteral("\ncase \"$command\" in\n"
                                      "  CId_Import|GetTrackList|HostReadyCheck)\n"
                                      "    printf '%s\\n' 'Pro Tools is not available yet'\n"
                                      "    exit 1;;\n"
                                      "esac\n"
                                      "exit 0"));
    const auto executable = localPath(client);

    PTSLService::run(executable, {QStringLiteral("CId_Import"), QStringLiteral("-json_request"), QStringLiteral("{}")}, 5);
    expect(lines(calls).count(QStringLiteral("CId_Import")) == 1,
           prefix + QStringLiteral("process mutating Import is not replayed without structured not_sent evidence"));

    // The log is emptied so that the second part counts its own tries.
    QFile::remove(calls);
    PTSLService::run(executable, {QStringLiteral("GetTrackList")}, 5);
    const auto attempts = lines(calls).count(QStringLiteral("GetTrackList"));
    expect(attempts == 3,
           prefix + QStringLiteral("process read-only GetTrackList retains bounded host-not-ready retries (attempts=%1)")
                        .arg(attempts));
}

// `restore` is created before the mode is first changed, so the override, the helper and the
// cancel state are put back however the checks end.
void importDeadlineSafety(const QString& root) {
    const QDir folder(privateFolder(QDir(root).filePath(QStringLiteral("import-deadline"))));
    const DeadlineRestore restore;
    const QString client = folder.filePath(QStringLiteral("ptslcmd"));
    const QString helper = folder.filePath(QStringLiteral("mervane-ptsl-helper"));
    const QString calls = folder.filePath(QStringLiteral("calls"));
    const QString budgets = folder.filePath(QStringLiteral("budgets"));
    const QString owned = folder.filePath(QStringLiteral("owned.wav"));
    // The client logs before it sleeps, as the helper does, so an attempt that is cut off leaves
    // its line.
    script(client, QStringLiteral("printf '%s\\n' process >> ") + shellQuoted(calls) +
                       QStringLiteral("\nsleep 0.35\nprintf '%s\\n' completed\nexit 0"));
    writeExecutableScript(helper, slowHelper(calls, budgets));
    const auto executable = localPath(client);
    const QStringList import {QStringLiteral("CId_ImportAudioToClipList"), QStringLiteral("-json_request"),
                              QStringLiteral("{}")};
    auto& transport = PTSLPersistentTransport::shared();

    for (const PTSLTransportMode mode : {PTSLTransportMode::persistent, PTSLTransportMode::process}) {
        PTSLTransport::setOverride(mode);
        // Changing the mode does not by itself show that an earlier helper is gone, so it is shut
        // down and the cancel state cleared before each turn.
        transport.shutdown();
        SpotCancellation::reset();
        QFile::remove(calls);
        // The limit of 3 s leaves ample room for the 0.35 s the import takes, so a second delivery
        // here would be a needless replay.
        const auto slow = PTSLService::run(executable, import, 3);
        expect(slow.standardOutput.contains(QStringLiteral("completed")) && lines(calls).size() == 1,
               prefix + QStringLiteral("slow import completes once on ") + rawValue(mode));
        if (mode == PTSLTransportMode::persistent) {
            const QStringList seen = lines(budgets);
            // The limit of 3 s has to arrive as 3000 ms. The last line is read because the file is
            // not emptied and belongs to the latest request.
            expect(!seen.isEmpty() && seen.last() == QLatin1String("3000"),
                   prefix + QStringLiteral("persistent deadline reaches helper timeout_ms"));
        }

        QFile::remove(calls);
        writeFixtureFile(owned, QByteArrayLiteral("operation-owned media"));
        // 0.1 s is shorter than the 0.35 s the import takes, so the process run is stopped after
        // its delivery was logged.
        const auto cutOff = thrownBy([&] { PTSLService::run(executable, import, 0.1); });
        // The helper answers inside its transport's own margin; only the process run is cut off.
        if (mode == PTSLTransportMode::persistent) continue;
        expect(cutOff != nullptr, QStringLiteral("process import must time out"));
        // The cleanup is offered the file together with the error and has to leave it alone: the
        // import may have gone through, and the session would then refer to this media.
        SpotOperationCleanup::removeRejectedMedia({localPath(owned)}, cutOff);
        expect(PTSLService::isUnconfirmedHostOutcome(cutOff) && QFile::exists(owned) && lines(calls).size() == 1,
               prefix + QStringLiteral("process timeout retains referenced media and does not replay"));
    }

    // The running Python helper must end before its script is replaced, or it would go on
    // answering. The mode is set again because the loop finished on the process transport.
    transport.shutdown();
    PTSLTransport::setOverride(PTSLTransportMode::persistent);
    script(helper, timeoutHelperBody(calls));
    QFile::remove(calls);
    // Here the time-out is the helper's own answer and not the result of waiting. The answer says
    // the command was sent, so the outcome is as uncertain as after a cut-off run.
    const auto timedOut = thrownBy([&] { PTSLService::run(executable, import, 0.1); });
    expect(timedOut != nullptr, QStringLiteral("helper import must time out"));
    // The file is still the one written in the loop's process turn; it is not created again, so it
    // also shows that the earlier cleanup kept it.
    SpotOperationCleanup::removeRejectedMedia({localPath(owned)}, timedOut);
    // A fallback would add the client's line to `calls` and make two. The message must also send
    // the user to the Clip List, since only the session can tell whether the import arrived.
    expect(PTSLService::isUnconfirmedHostOutcome(timedOut) && QFile::exists(owned) && lines(calls).size() == 1 &&
               describeError(timedOut).contains(QStringLiteral("Check the Clip List")),
           prefix + QStringLiteral("helper timeout retains media, exposes uncertainty and never falls back"));
}

}  // namespace lumeret::PTSLTransportSelfCheck
