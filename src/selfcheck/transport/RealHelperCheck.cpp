/*
 * Runs the built helper against two loopback ports that take the place of a host: one refuses
 * connections, the other accepts them and stays silent. realHelper() puts a copy of the helper
 * beside a scripted ptslcmd whose log shows whether the transport fell back to it.
 * startHelperFor() points the shared transport at each port in turn, and the checks look at both
 * the error and the time it took. The steps build on each other: the batch must reuse the process
 * of the first request, and the timeout check follows the cancel without a new helper. When no
 * helper is built, the check prints a note and passes.
 */
#include "platform/BundleInfo.h"
#include "protools/PTSLPersistentTransport.h"
#include "protools/PTSLService.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/FixtureFiles.h"
#include "selfcheck/kit/NumberText.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/transport/PTSLTransportChecks.h"
#include "spot/SpotCancellation.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace lumeret::PTSLTransportSelfCheck {

namespace {

const QString prefix = QStringLiteral("ptslTransport: ");

// The socket is -1 when nothing listens. Otherwise the receiver owns it and has to close it.
struct LocalPort {
    uint16_t port = 0;
    int socket = -1;
};

// A loopback port: with `listens` false nothing is there (a connection is refused at once); with
// `listens` true the system accepts connections that nobody ever reads or answers.
LocalPort localPort(bool listens) {
    // Close-on-exec keeps the helper, started later as a child process, from inheriting the socket
    // and holding the port open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SelfCheckError::assertion(prefix + QStringLiteral("socket"));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // The calls run left to right and stop at the first failure; listen is reached only when asked
    // for. The kernel completes connections for a listening socket by itself, so a client sees a
    // connection although accept is never called.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || (listens && ::listen(fd, 16) != 0)) {
        ::close(fd);
        throw SelfCheckError::assertion(prefix + QStringLiteral("bind"));
    }
    // The address holds the port in network byte order; callers need it in host order to print it.
    const uint16_t port = ntohs(address.sin_port);
    if (!listens) {
        ::close(fd);
        return {port, -1};
    }
    return {port, fd};
}

// Takes over the descriptor and closes it when the scope ends, also after a failed check. A
// negative one is accepted and left alone; copying is ruled out because it would close the same
// descriptor twice.
class ListeningSocket {
public:
    explicit ListeningSocket(int fd) : fd_(fd) {}
    ~ListeningSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    int fd_;
};

// The file test is needed because folders usually carry the execute bit as well.
bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The helper to check: one put into the working folder's Tools/PTSL, else the one built and installed
// beside this program. Our scripting client is linked into it, so it needs no framework beside it.
QString builtHelper() {
    const QString programFolder = BundleInfo::executableDirectory();
    for (const QString& candidate :
         {QDir::current().filePath(QStringLiteral("Tools/PTSL/mervane-ptsl-helper")),
          QDir(programFolder).filePath(QStringLiteral("PTSL/mervane-ptsl-helper")),
          QDir(programFolder).filePath(QStringLiteral("mervane-ptsl-helper"))}) {
        if (isExecutableFile(candidate)) return candidate;
    }
    // Empty tells realHelper() to skip, not to fail.
    return {};
}

// In this JSON library a braced list becomes an object only if each element is a pair starting
// with a string. The two commands are objects themselves, so the list around them becomes an
// array.
void writeBatch(const QString& path) {
    const nlohmann::json batch = {
        {"commands",
         {{{"command_name", "CId_RegisterConnection"}, {"json_request", {{"company_name", "Internal"}}}},
          {{"command_name", "CId_GetPTSLVersion"}, {"json_request", nlohmann::json::object()}}}}};
    writeFixtureFile(path, QByteArray::fromStdString(batch.dump()));
}

void startHelperFor(uint16_t port, QStringList extra) {
    auto& transport = PTSLPersistentTransport::shared();
    transport.shutdown();
    transport.setHelperArguments(QStringList{QStringLiteral("--address"), QStringLiteral("127.0.0.1:%1").arg(port)} + extra);
    SpotCancellation::reset();
}

}  // namespace

void realHelper(const QString& root) {
    const QString built = builtHelper();
    if (built.isEmpty()) {
        std::fputs("ptslTransport: real helper not built; skipped its offline checks\n", stdout);
        std::fflush(stdout);
        return;
    }
    const QDir folder(privateFolder(QDir(root).filePath(QStringLiteral("real"))));
    const QString client = folder.filePath(QStringLiteral("ptslcmd"));
    const QString calls = folder.filePath(QStringLiteral("bridge-calls.txt"));
    const QString helper = folder.filePath(QStringLiteral("mervane-ptsl-helper"));
    const QString batch = folder.filePath(QStringLiteral("batch.json"));
    // A fallback would look like a success here, with exit code 0 and some output. The exit code
    // checks and the log both expose it.
    script(client, QStringLiteral("printf '%s\\n' \"$1\" >> ") + shellQuoted(calls) +
                       QStringLiteral("\nprintf '%s\\n' 'unexpected bridge'\nexit 0"));
    // The transport runs the helper that lies beside the client it is given.
    if (!QFile::copy(built, helper)) throw SelfCheckError::assertion(QStringLiteral("could not copy the helper"));
    const auto executable = localPath(client);
    auto& transport = PTSLPersistentTransport::shared();

    // Absent host.
    startHelperFor(localPort(false).port, {});
    auto start = std::chrono::steady_clock::now();
    // The request may take 5 s but has to return within 2.5 s, which shows that the refused
    // connection ended it and not the time limit.
    const auto absent = PTSLService::run(executable, {QStringLiteral("GetTrackList")}, 5);
    const double absentMs = millisecondsSince(start);
    expect(absent.joined().toLower().contains(QStringLiteral("pro tools is not available")) && absent.exitCode != 0,
           prefix + QStringLiteral("absent host reports not available"));
    expect(lines(calls).isEmpty(), prefix + QStringLiteral("absent host never falls back to ptslcmd"));
    expect(absentMs < 2500, prefix + QStringLiteral("absent host answers quickly (ms=%1)").arg(qint64(absentMs)));
    // Kept for comparison after the batch. It must hold a value, since two empty results would
    // also compare equal.
    const auto helperProcess = transport.runningProcessIdentifier();
    expect(helperProcess.has_value(), prefix + QStringLiteral("one helper served every attempt"));

    writeBatch(batch);
    start = std::chrono::steady_clock::now();
    const auto batched = PTSLService::runOnce(executable, {QStringLiteral("-file"), batch}, 5);
    const double batchMs = millisecondsSince(start);
    expect(batched.exitCode != 0 && batched.standardError.contains(QStringLiteral("Pro Tools is not available")),
           prefix + QStringLiteral("batch through the helper"));
    // Two signs of reuse: the process is the same one, and the answer arrives within 500 ms.
    expect(batchMs < 500 && transport.runningProcessIdentifier() == helperProcess,
           prefix + QStringLiteral("batch reuses the running helper (ms=%1)").arg(qint64(batchMs)));

    // Takes the path of the helper itself, unlike run() and runOnce(), which get the client beside
    // it. The values are text, hence the comparison with "false".
    const auto prewarmed = transport.prewarm(localPath(helper));
    expect(prewarmed.value(QStringLiteral("ready")) == QLatin1String("false") &&
               !prewarmed.contains(QStringLiteral("fallback_reason")),
           prefix + QStringLiteral("prewarm reports an absent host without failing"));

    // Silent host: it accepts and never answers.
    const LocalPort silent = localPort(true);
    // Holds the port open until this function ends; closing it earlier would turn the silent host
    // into an absent one.
    const ListeningSocket listening(silent.socket);
    // 8000 ms lies far above the 2 s allowed for the cancel and the 0.6 s of the timeout check, so
    // neither can pass just because this limit ran out.
    startHelperFor(silent.port, {QStringLiteral("--ready-timeout-ms"), QStringLiteral("8000")});
    const double cancelMs = silentHostCancel(executable);
    expect(transport.runningProcessIdentifier().has_value(),
           prefix + QStringLiteral("a confirmed cancel keeps the helper running"));

    // The cancel just sent would otherwise still stand, and the next request could end as
    // cancelled instead of timing out.
    SpotCancellation::reset();
    start = std::chrono::steady_clock::now();
    const auto timedOut = thrownBy([&] { PTSLService::runOnce(executable, {QStringLiteral("GetTrackList")}, 0.6); });
    const double timeoutMs = millisecondsSince(start);
    // The limit of 0.6 s leaves 900 ms for reporting it. The log is never cleared, so its being
    // empty here covers every request so far, the cancelled one included.
    expect(failedWith(timedOut, "process_timeout") && timeoutMs < 1500 && lines(calls).isEmpty(),
           prefix + QStringLiteral("silent host timeout (ms=%1, error=").arg(qint64(timeoutMs)) +
               optionalErrorText(timedOut) + QLatin1Char(')'));

    transport.shutdown();
    // The casts cut off fractions, so 41.9 ms prints as 41.
    const QString timing = prefix + QStringLiteral("absent_ms=%1 batch_ms=").arg(qint64(absentMs)) + fixed(batchMs, 1) +
                           QStringLiteral(" cancel_ms=%1 timeout_ms=%2\n").arg(qint64(cancelMs)).arg(qint64(timeoutMs));
    std::fputs(timing.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The request may run for 20 s, far longer than this check waits, so an early end has to come from
// the cancel. The operation refers to the caller's path, which holds because BackgroundRun joins
// its thread before this function returns.
double silentHostCancel(const std::filesystem::path& executable, const Interruptions& interruptions) {
    // A request left running is stopped by ending the helper it waits on.
    BackgroundRun waiting([&] { PTSLService::runOnce(executable, {QStringLiteral("GetTrackList")}, 20); },
                          [] { PTSLPersistentTransport::shared().shutdown(); });
    // Gives the request time to reach the silent host, so that the cancel meets one already
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    cancelSpot(interruptions);
    // The 2 s bound only catches a request that hangs; the stricter 700 ms is tested below. The
    // wait also has to come before error(), which says nothing final while the operation runs.
    expect(waiting.wait(std::chrono::milliseconds(2000)), prefix + QStringLiteral("silent host cancel returns"));
    const double cancelMs = millisecondsSince(start);
    expect(failedWith(waiting.error(), "cancelled") && cancelMs < 700,
           prefix + QStringLiteral("silent host cancel (ms=%1, error=").arg(qint64(cancelMs)) +
               optionalErrorText(waiting.error()) + QLatin1Char(')'));
    return cancelMs;
}

}  // namespace lumeret::PTSLTransportSelfCheck
