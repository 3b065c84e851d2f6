/*
 * Builds the surroundings the Pro Tools tests run in and puts process-wide state back afterwards.
 * Bench starts a fake host, lays out a tools folder and points a service at it, while the guards
 * change the transport mode or TMPDIR and restore them in their destructors. The remaining helpers
 * write scripts, compose ptslcmd output, pump the event queue and count child processes through
 * /proc. The shared transport and the environment belong to the whole process, so two benches must
 * not be alive at once.
 */
#include "ProToolsTestSupport.h"

#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "protools/PTSLPersistentTransport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace lumeret::ptsltest {

Bench::Bench(const std::string& script, bool withHelper) : folder_("ptsl-bench") {
    host_ = std::make_unique<fakehost::FakeProToolsHost>(fakehost::FakeHostScript::parse(script));
    // The host is started before its address is read and exported, and the export comes before
    // anything that could launch a helper.
    host_->start();
    ::setenv("LUMERET_PTSL_ADDRESS", host_->address().c_str(), 1);
    const auto tools = folder_.path() / "PTSL";
    std::filesystem::create_directories(tools);
    ptslcmd_ = tools / "ptslcmd";
    std::filesystem::create_symlink(LUMERET_PTSLCMD_BINARY, ptslcmd_);
    if (withHelper) std::filesystem::create_symlink(LUMERET_HELPER_BINARY, tools / "mervane-ptsl-helper");
    auto& transport = PTSLPersistentTransport::shared();
    // Drops a helper left from an earlier test, which would still be talking to that test's host.
    // The settings below are then set anew, as the shared transport outlives each bench.
    transport.shutdown();
    // Started without arguments, as the application starts it: the address override reaches the helper.
    transport.setHelperArguments({});
    transport.setHelloTimeout(5.0);
    transport.setStartFailureBackoff(30.0);
    // A local copy, so the finder lambda does not depend on this Bench.
    const auto found = ptslcmd_;
    service_ = std::make_unique<PTSLService>([found] { return std::vector<std::filesystem::path>{found}; });
}

Bench::~Bench() {
    // The transport goes down before the host stops, so no helper is left connected to a host that
    // has gone.
    PTSLPersistentTransport::shared().shutdown();
    PTSLPersistentTransport::shared().setHelperArguments({});
    host_->stop();
}

std::filesystem::path writeScript(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
    std::filesystem::create_directories(folder);
    const auto path = folder / name;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// The body and errors go in as raw JSON without escaping, so callers must pass valid fragments, or
// broken ones on purpose. With empty errors the responseErrorJson key is left out altogether.
QString document(const std::string& command, const std::string& status, const std::string& body,
                 const std::string& errors) {
    std::string text = " JSON result:\n" + std::string(50, '-') + "\n{\"header\":{\"command\":\"" + command +
                       "\",\"status\":\"" + status + "\"},\"responseBodyJson\":" + body;
    if (!errors.empty()) text += ",\"responseErrorJson\":{\"errors\":" + errors + "}";
    text += "}\n" + std::string(50, '-') + "\n";
    return QString::fromStdString(text);
}

// The condition is tested before the clock, so one that already holds succeeds even with a
// time-out of 0.
bool pumpUntil(const std::function<bool()>& done, int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

TemporaryFolderOverride::TemporaryFolderOverride(const std::filesystem::path& folder) {
    // An empty optional stands for unset, which keeps it distinct from a TMPDIR that was set to an
    // empty string.
    if (qEnvironmentVariableIsSet("TMPDIR")) previous_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(QString::fromStdString(folder.string())));
}

TemporaryFolderOverride::~TemporaryFolderOverride() {
    if (previous_) {
        qputenv("TMPDIR", *previous_);
    } else {
        qunsetenv("TMPDIR");
    }
}

// The folder is declared before the override, so it exists when TMPDIR is pointed at it, and
// TMPDIR is restored before the folder is removed.
PrivateTemporaryFolder::PrivateTemporaryFolder() : folder_("tmpdir"), override_(folder_.path()) {}

// Keeps the override that was in force before, so nested guards unwind in order.
ModeGuard::ModeGuard(PTSLTransportMode mode) : previous_(PTSLTransport::setOverride(mode)) {}
ModeGuard::~ModeGuard() { PTSLTransport::setOverride(previous_); }

namespace {

// Calls `visit` with the name and state letter of every child of this process.
void forEachChild(const std::function<void(const QString& name, const QString& state)>& visit) {
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // A process can exit between the listing and this open, and some entries have no stat
        // file.
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(stat.readAll());
        const auto open = text.indexOf(QLatin1Char('('));
        // A program name may itself contain spaces and brackets, so the last closing bracket ends
        // it. For "42 (a) b) S 7" the name is "a) b", and the text after it splits into state "S"
        // and parent "7".
        const auto close = text.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < 0) continue;
        const QStringList fields = text.mid(close + 2).split(QLatin1Char(' '));
        if (fields.size() > 1 && fields[1] == self) visit(text.mid(open + 1, close - open - 1), fields[0]);
    }
}

}  // namespace

int zombieChildren() {
    int zombies = 0;
    forEachChild([&](const QString&, const QString& state) { zombies += state == QLatin1String("Z"); });
    return zombies;
}

// The kernel cuts the name in stat to 15 characters, so a longer program name must be passed in
// that shortened form.
int runningChildren(const QString& name) {
    int running = 0;
    forEachChild([&](const QString& child, const QString& state) { running += child == name && state != QLatin1String("Z"); });
    return running;
}

}  // namespace lumeret::ptsltest
