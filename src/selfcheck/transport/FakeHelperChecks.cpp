/*
 * Drives PTSLService against two scripts in one folder, a ptslcmd client and a persistent helper,
 * and tells from their log files which of them took a request and how often. The scenarios cover a
 * helper that is absent, fails to start, crashes, reports the host as not ready, hangs or reads
 * half a request. The rule behind them is that a read may be repeated or moved to the client,
 * while a mutating command may not once it could have reached the host. The transport is a shared
 * object, so scenarios start with a reset, and several reuse the helper script the previous one
 * left behind.
 */
#include "protools/PTSLPersistentTransport.h"
#include "protools/PTSLService.h"
#include "protools/PassiveVerificationToken.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/transport/PTSLTransportChecks.h"
#include "spot/SpotCancellation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>

#include <signal.h>

namespace lumeret::PTSLTransportSelfCheck {

namespace {

// A helper that is meant to work prints this before it reads requests; scenario 2 leaves it out to
// make the start fail.
const QString helloLine = QStringLiteral("printf '%s\\n' '{\"event\":\"hello\",\"protocol\":1,\"pid\":0}'\n");

// One result event line for the request id in $id.
QString resultLine(const QString& fields) {
    // The fields become part of printf's format inside single quotes, so they must hold no percent
    // sign, backslash or single quote. The one %s is filled by the shell with the request's id.
    return QStringLiteral("printf '{\"event\":\"result\",\"id\":\"%s\",\"outcome\":\"completed\",") + fields +
           QStringLiteral("}\\n' \"$id\"\n");
}

// `sentField` brings its own trailing comma, so an empty text drops the field altogether and the
// line is still valid JSON.
QString notAvailableFields(const QString& sentField) {
    return sentField + QStringLiteral("\"exit_code\":1,\"stdout\":\"Pro Tools is not available yet\",\"stderr\":\"\","
                                      "\"duration_ms\":1,\"client_created\":false,\"connect_ms\":0");
}

// Answers Import (and, unless `importOnly`, GetTrackList) with the not-available text, logging each in
// `sentLog`, and HostReadyCheck as ready; anything else gets no answer.
QString hostNotReadyHelper(const QString& sentLog, const QString& importSentField, bool importOnly) {
    QString body = helloLine;
    // The id is cut out of the request with sed, because the answer has to carry it. The patterns
    // match the command with no blank after the colon, so they depend on requests being written as
    // compact JSON. The loop ends when the transport closes the helper's input.
    body += QStringLiteral("while IFS= read -r line; do\n"
                           "  id=$(printf '%s\\n' \"$line\" | sed -E 's/.*\"id\":\"([^\"]*)\".*/\\1/')\n"
                           "  case \"$line\" in\n"
                           "    *'\"command\":\"CId_Import\"'*)\n"
                           "      printf '%s\\n' Import >> ") + shellQuoted(sentLog) + QStringLiteral("\n      ") +
            resultLine(notAvailableFields(importSentField)) + QStringLiteral("      ;;\n");
    if (!importOnly) {
        body += QStringLiteral("    *'\"command\":\"GetTrackList\"'*)\n"
                               "      printf '%s\\n' GetTrackList >> ") + shellQuoted(sentLog) +
                QStringLiteral("\n      ") + resultLine(notAvailableFields(QStringLiteral("\"sent\":true,"))) +
                QStringLiteral("      ;;\n");
    }
    // The readiness check succeeds while the command itself keeps failing, so the number of tries
    // in the log is set by the service's own limit. The check is not logged and does not disturb
    // those counts.
    body += QStringLiteral("    *'\"command\":\"HostReadyCheck\"'*)\n      ") +
            resultLine(QStringLiteral("\"sent\":false,\"exit_code\":0,\"stdout\":\"\",\"stderr\":\"\",\"duration_ms\":1,"
                                      "\"client_created\":false,\"connect_ms\":0")) +
            QStringLiteral("      ;;\n  esac\ndone");
    return body;
}

}  // namespace

// `calls` gains a line when a request went to the process client, `starts` when the helper was
// launched, and `sent` when the helper took a command. An empty `calls` therefore proves that
// nothing fell back.
void fakeHelperFallbacks(const QString& root) {
    const QDir fake(privateFolder(QDir(root).filePath(QStringLiteral("fake"))));
    const QString client = fake.filePath(QStringLiteral("ptslcmd"));
    const QString calls = fake.filePath(QStringLiteral("bridge-calls.txt"));
    const QString helper = fake.filePath(QStringLiteral("mervane-ptsl-helper"));
    const QString starts = fake.filePath(QStringLiteral("helper-starts.txt"));
    const QString sent = fake.filePath(QStringLiteral("sent-commands.txt"));
    script(client, QStringLiteral("printf '%s\\n' \"$1\" >> ") + shellQuoted(calls) +
                       QStringLiteral("\nprintf '%s\\n' '{\"header\":{\"command\":\"GetTrackList\",\"status\":\"Completed\"},"
                                      "\"responseBodyJson\":{}}'\nexit 0"));
    const std::filesystem::path executable(QFile::encodeName(client).toStdString());
    auto& transport = PTSLPersistentTransport::shared();
    // The shutdown comes first, so that the next request launches whatever script then lies at the
    // helper path instead of talking to the old process. `sent` is not removed here; scenarios
    // that compare it whole remove it themselves.
    const auto reset = [&] {
        transport.shutdown();
        QFile::remove(calls);
        QFile::remove(starts);
        SpotCancellation::reset();
    };
    const QString prefix = QStringLiteral("ptslTransport: ");
    const QStringList importArguments {QStringLiteral("CId_Import"), QStringLiteral("-json_request"), QStringLiteral("{}")};

    // 1: no helper file at all.
    reset();
    // This must run before any scenario writes the helper file, since later ones leave it in
    // place.
    PTSLService::runOnce(executable, {QStringLiteral("GetTrackList")}, 5);
    expect(lines(calls) == QStringList{QStringLiteral("GetTrackList")},
           prefix + QStringLiteral("missing helper falls back to ptslcmd"));

    // 2: a helper that never says hello, then the back-off.
    reset();
    transport.setHelloTimeout(3);
    script(helper, QStringLiteral("printf '%s\\n' started >> ") + shellQuoted(starts) + QStringLiteral("\nexit 3"));
    PTSLService::runOnce(executable, {QStringLiteral("GetTrackList")}, 5);
    // The second request follows without a reset, which would delete the start log. Two client
    // calls against one start show that the helper was not launched again.
    PTSLService::runOnce(executable, {QStringLiteral("GetSessionName")}, 5);
    expect(lines(calls) == QStringList{QStringLiteral("GetTrackList"), QStringLiteral("GetSessionName")} &&
               lines(starts).size() == 1,
           prefix + QStringLiteral("failed helper start falls back and backs off (starts=%1)").arg(lines(starts).size()));

    // 3: a read-only request lost with the helper.
    transport.setHelloTimeout(5);
    reset();
    // The helper takes the request and exits without an answer, so the transport cannot know
    // whether the command was carried out.
    script(helper, helloLine + QStringLiteral("read line\nexit 0"));
    const auto replayed = PTSLService::runOnce(executable, {QStringLiteral("GetTrackList")}, 5);
    expect(replayed.exitCode == 0 && lines(calls) == QStringList{QStringLiteral("GetTrackList")},
           prefix + QStringLiteral("read-only request after a helper crash uses ptslcmd"));

    // 4: the same loss with a mutating command.
    reset();
    // The helper script is the one from scenario 3. An Import may have taken effect before the
    // crash, and a second one would import twice, so the caller has to get the error and the
    // client must stay unused.
    const auto lost = thrownBy([&] { PTSLService::runOnce(executable, importArguments, 5); });
    expect(failedWith(lost, "command_failed") && lines(calls).isEmpty(),
           prefix + QStringLiteral("Import is not repeated after the helper stopped (error=") + optionalErrorText(lost) +
               QLatin1Char(')'));

    // 5: host-not-ready answers that may have reached the host.
    for (const QString& sentField : {QStringLiteral("\"sent\":true,"), QString()}) {
        // Both turns expect the same result: an answer with no sent field has to be treated like
        // one that says true.
        reset();
        QFile::remove(sent);
        script(helper, hostNotReadyHelper(sent, sentField, false));
        const auto result = PTSLService::run(executable, importArguments, 5);
        expect(result.exitCode != 0 && result.standardOutput.contains(QStringLiteral("Pro Tools is not available")),
               prefix + QStringLiteral("mutating Import returns the host-not-ready response (sent_field=") + sentField +
                   QLatin1Char(')'));
        // The whole log is compared, so a second Import would fail the check just as a fallback to
        // the client would.
        expect(lines(sent) == QStringList{QStringLiteral("Import")} && lines(calls).isEmpty(),
               prefix + QStringLiteral("mutating Import is not retried after sent or unknown delivery (sent_field=") +
                   sentField + QStringLiteral(", commands=") + listText(lines(sent)) + QLatin1Char(')'));
    }

    // 6: a read-only command stays retryable although every answer says sent.
    reset();
    // The helper left by scenario 5 is used again; it reports GetTrackList as sent whatever it
    // says for Import. Its log still holds an Import line, which is why the entries are counted by
    // name. The expected three are the first try and two retries.
    PTSLService::run(executable, {QStringLiteral("GetTrackList")}, 5);
    expect(lines(sent).count(QStringLiteral("GetTrackList")) == 3 && lines(calls).isEmpty(),
           prefix + QStringLiteral("read-only GetTrackList remains retryable after sent host-not-ready responses (sent=") +
               listText(lines(sent)) + QLatin1Char(')'));

    // 7: an Import the helper says it never sent.
    reset();
    QFile::remove(sent);
    // An explicit false is what makes repeating an Import acceptable. The list built below is
    // three Import lines, the same number of tries a read gets.
    script(helper, hostNotReadyHelper(sent, QStringLiteral("\"sent\":false,"), true));
    PTSLService::run(executable, importArguments, 5);
    expect(lines(sent) == QStringList(3, QStringLiteral("Import")) && lines(calls).isEmpty(),
           prefix + QStringLiteral("mutating Import explicitly not sent remains retryable (attempts=%1)")
                        .arg(lines(sent).size()));

    // 8 and 9: a cancel and a passive verification while the helper hangs.
    hangingHelperScenarios(executable, calls);

    // 10: a command time-out while the helper hangs (the helper of 8 and 9 stays).
    const QStringList spotArguments {QStringLiteral("CId_Spot"), QStringLiteral("-json_request"), QStringLiteral("{}")};
    reset();
    // The helper sleeps for 30 s and the command may take 0.3 s, so a return within 3 s can only
    // come from the time-out. The client must not be tried afterwards, since Spot changes the
    // session.
    const auto timeoutStart = std::chrono::steady_clock::now();
    const auto timedOut = thrownBy([&] { PTSLService::runOnce(executable, spotArguments, 0.3); });
    expect(failedWith(timedOut, "process_timeout") && millisecondsSince(timeoutStart) < 3000 && lines(calls).isEmpty(),
           prefix + QStringLiteral("helper timeout (error=") + optionalErrorText(timedOut) + QLatin1Char(')'));

    // 11: a request the helper read only in part.
    reset();
    const QString received = fake.filePath(QStringLiteral("received-prefix.txt"));
    // dd takes exactly one byte from the input, where the shell's read would go on to the end of
    // the line. The helper then logs that and exits with the rest unread.
    script(helper, helloLine + QStringLiteral("/bin/dd bs=1 count=1 of=/dev/null 2>/dev/null\nprintf '%s\\n' received > ") +
                       shellQuoted(received) + QStringLiteral("\nexit 0"));
    // A mebibyte of payload is far more than a pipe's buffer usually holds, so the write is still
    // under way when the helper goes.
    const QString payload = QStringLiteral("{\"payload\":\"") + QString(1048576, QLatin1Char('a')) + QStringLiteral("\"}");
    const auto partial = thrownBy([&] {
        PTSLService::run(executable, {QStringLiteral("CId_Import"), QStringLiteral("-json_request"), payload}, 3);
    });
    // `received` shows that part of the request did arrive, which is why the error has to count as
    // an unconfirmed outcome. The call goes through run and not runOnce, so the retry layer is
    // covered too.
    expect(!lines(received).isEmpty() && partial && lines(calls).isEmpty() && PTSLService::isUnconfirmedHostOutcome(partial),
           prefix + QStringLiteral("partial helper write never replays an Import through the process fallback"));
    // Ends the last helper and clears the cancel state, both of which are shared with whatever
    // runs next.
    reset();
}

// Finds the helper path from the client's folder, so both scripts have to lie side by side. The
// hanging script stays there afterwards, and scenario 10 relies on it. `interruptions` lets a
// caller replace the way a request is interrupted; without a replacement the token's own interrupt
// is used.
void hangingHelperScenarios(const std::filesystem::path& executable, const QString& calls,
                            const Interruptions& interruptions) {
    const QString prefix = QStringLiteral("ptslTransport: ");
    const QDir fake = QFileInfo(QFile::decodeName(executable.c_str())).dir();
    const QString helper = fake.filePath(QStringLiteral("mervane-ptsl-helper"));
    const QString pidFile = fake.filePath(QStringLiteral("helper.pid"));
    auto& transport = PTSLPersistentTransport::shared();
    const auto reset = [&] {
        transport.shutdown();
        QFile::remove(calls);
        SpotCancellation::reset();
    };
    // What a request left running is stopped by: the helper it waits on goes.
    const auto endHelper = [&transport] { transport.shutdown(); };
    const auto interrupt = interruptions.interrupt ? interruptions.interrupt
                                                   : [](PassiveVerificationToken& token) { token.interrupt(); };

    // 8: a cancel the hanging helper never answers.
    reset();
    // The pid is written before the hello, so it is on disk once the transport accepts the helper.
    // exec turns the shell into sleep under the same pid; without it the file would name the shell
    // while a child did the sleeping.
    script(helper, QStringLiteral("printf '%s\\n' \"$$\" > ") + shellQuoted(pidFile) + QLatin1Char('\n') + helloLine +
                       QStringLiteral("exec sleep 30"));
    const QStringList spotArguments {QStringLiteral("CId_Spot"), QStringLiteral("-json_request"), QStringLiteral("{}")};
    {
        BackgroundRun spot([&] { PTSLService::runOnce(executable, spotArguments, 20); }, endHelper);
        // Gives the helper time to start and take the request, so that the cancel meets a request
        // in flight. The request's own limit of 20 s is too long to end it first.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto start = std::chrono::steady_clock::now();
        cancelSpot(interruptions);
        // The wait is the outer bound that keeps a stuck request from blocking the check; the
        // measured time below must then stay under one second.
        expect(spot.wait(std::chrono::milliseconds(2000)), prefix + QStringLiteral("cancel returns within 2 s"));
        const double elapsed = millisecondsSince(start);
        expect(failedWith(spot.error(), "cancelled") && elapsed < 1000 && lines(calls).isEmpty(),
               prefix + QStringLiteral("cancel through the helper (ms=%1, error=").arg(qint64(elapsed)) +
                   optionalErrorText(spot.error()) + QLatin1Char(')'));
    }
    // The cancelled request may return before its helper has gone, so the process gets a moment to
    // end.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const QStringList pidLines = lines(pidFile);
    bool parsed = false;
    const int pid = pidLines.isEmpty() ? 0 : pidLines.first().toInt(&parsed);
    // This has to hold before the probe below: with pid 0, kill would address the caller's own
    // process group and succeed.
    expect(parsed, prefix + QStringLiteral("scripted helper never started"));
    // Signal 0 delivers nothing and merely asks whether the process can be signalled; a failing
    // call is taken as the helper being gone.
    expect(::kill(pid, 0) != 0, prefix + QStringLiteral("an unresponsive helper is terminated after cancel"));

    // 9: a passive verification interrupted while the helper hangs.
    reset();
    {
        // Declared before `verification`, whose function refers to it, so it is destroyed after
        // that run.
        const auto token = std::make_shared<PassiveVerificationToken>();
        BackgroundRun verification(
            [&] {
                const auto previous = PassiveVerificationToken::install(token);
                // The error is caught first and thrown again after the previous token is back, so
                // the token is restored whether the request fails or not.
                const auto error = thrownBy([&] { PTSLService::runOnce(executable, {QStringLiteral("GetTrackList")}, 20); });
                PassiveVerificationToken::install(previous);
                if (error) std::rethrow_exception(error);
            },
            endHelper);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        interrupt(*token);
        const bool ended = verification.wait(std::chrono::milliseconds(2000));
        // The run must end with an error, yet the spot cancel flag must stay unset: giving way in
        // a passive verification may not cancel a spot.
        expect(ended && verification.error() && !SpotCancellation::isCancelled(),
               prefix + QStringLiteral("passive verification yields through the helper"));
    }
}

}  // namespace lumeret::PTSLTransportSelfCheck
