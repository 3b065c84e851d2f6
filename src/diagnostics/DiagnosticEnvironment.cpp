/*
 * Collects facts about the running program and its surroundings into one filtered map. Sound
 * output and host versions arrive separately and wait in a process-wide table until capture()
 * merges them in. A host refresh asks for the running applications on the main thread, then
 * filters, stores and records their versions on a background queue.
 */
#include "diagnostics/DiagnosticEnvironment.h"

#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "platform/AppInfo.h"
#include "platform/BundleInfo.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"

#include <QRegularExpression>

#include <mutex>

namespace lumeret {
namespace {

// The lock guards the other three fields. Filtering, recording and the host-activity call all
// happen outside it.
struct HostTable {
    std::mutex lock;
    DiagnosticDetails versions;
    DiagnosticDetails audio;
    DiagnosticEnvironment::HostActivity activity;
};

// Never deleted, so queued work can still use it while the process exits.
HostTable& table() {
    static HostTable* shared = new HostTable;
    return *shared;
}

// Being serial, it applies refreshes in the order they were queued.
SerialQueue& refreshQueue() {
    static SerialQueue* queue = new SerialQueue("app.lumeret.diagnostics.host-versions");
    return *queue;
}

}  // namespace

QString DiagnosticEnvironment::osVersion() {
    static const QRegularExpression numeric(QStringLiteral("^\\d{1,6}(?:\\.\\d{1,6}){0,5}"));
    if (const auto release = DiagnosticClock::systemString(QStringLiteral("kern.osproductversion"))) {
        const auto match = numeric.match(*release);
        // The release must be numeric throughout: "24.04" is returned, while "12-beta" falls
        // through to the kernel.
        if (match.hasMatch() && match.capturedLength() == release->size()) return *release;
    }
    if (const auto kernel = DiagnosticClock::systemString(QStringLiteral("kern.osversion"))) {
        const auto match = numeric.match(*kernel);
        // A leading match is enough here: "6.8.0-41-generic" gives "6.8.0".
        if (match.hasMatch()) return match.captured();
    }
    return QStringLiteral("unknown");
}

DiagnosticDetails DiagnosticEnvironment::capture() {
    DiagnosticDetails environment;
    environment.insert(QStringLiteral("version"), AppInfo::version());
    const auto build = BundleInfo::main().object(QStringLiteral("CFBundleVersion"));
    // A value stored as a number also becomes "unknown"; only a string is accepted.
    environment.insert(QStringLiteral("build"), build && build->typeId() == QMetaType::QString ? build->toString()
                                                                                                : QStringLiteral("unknown"));
    environment.insert(QStringLiteral("os_version"), osVersion());
#if defined(__x86_64__)
    environment.insert(QStringLiteral("architecture"), QStringLiteral("x86_64"));
#elif defined(__aarch64__)
    environment.insert(QStringLiteral("architecture"), QStringLiteral("arm64"));
#else
    environment.insert(QStringLiteral("architecture"), QStringLiteral("unknown"));
#endif
    // Programs always run natively here.
    environment.insert(QStringLiteral("translated"), QStringLiteral("false"));
    if (const auto kernel = DiagnosticClock::systemString(QStringLiteral("kern.osversion"))) {
        environment.insert(QStringLiteral("os_build"), *kernel);
    }
    const auto revision = BundleInfo::main().object(QStringLiteral("LumeretSourceRevision"));
    if (revision && revision->typeId() == QMetaType::QString) {
        environment.insert(QStringLiteral("source_revision"), revision->toString());
    }
    {
        auto& shared = table();
        std::lock_guard guard(shared.lock);
        // The loop variable hides the function table(), so the shared reference is taken
        // beforehand.
        for (const DiagnosticDetails* table : {&shared.versions, &shared.audio}) {
            for (auto it = table->constBegin(); it != table->constEnd(); ++it) {
                // Facts gathered above win over table entries with the same key, and host versions
                // win over sound output.
                if (!environment.contains(it.key())) environment.insert(it.key(), it.value());
            }
        }
    }
    return Diagnostics::sanitizedDetails(environment);
}

void DiagnosticEnvironment::setAudioOutput(const QString& device, const QString& backend, const QString& backendVersion) {
    DiagnosticDetails audio{{QStringLiteral("audio_output"), device.isEmpty() ? QStringLiteral("none") : device},
                            {QStringLiteral("audio_backend"), backend}};
    if (!backendVersion.isEmpty()) audio.insert(QStringLiteral("audio_backend_version"), backendVersion);
    // Filtered before the comparison, so the new details are compared in the form in which the old
    // ones were stored.
    audio = Diagnostics::sanitizedDetails(audio);
    {
        auto& shared = table();
        std::lock_guard guard(shared.lock);
        // Setting the same output again records nothing.
        if (shared.audio == audio) return;
        shared.audio = audio;
    }
    Diagnostics::library(QStringLiteral("diagnostic_environment"), audio);
}

void DiagnosticEnvironment::setHostActivity(HostActivity activity) {
    auto& shared = table();
    std::lock_guard guard(shared.lock);
    // Takes effect at the next refresh; the versions already stored stay as they are.
    shared.activity = std::move(activity);
}

void DiagnosticEnvironment::refreshHostVersions(std::function<void()> done) {
    // On another thread `done` is not called either.
    if (!MainQueue::isMainThread()) return;
    HostActivity activity;
    {
        auto& shared = table();
        std::lock_guard guard(shared.lock);
        // Copied so that it runs without the lock; it could call setHostActivity() itself without
        // a deadlock.
        activity = shared.activity;
    }
    const QList<RunningHost> running = activity ? activity() : QList<RunningHost>{};
    refreshQueue().async([running, done = std::move(done)] {
        DiagnosticDetails versions;
        for (const auto& host : running) {
            const QString identifier = host.bundleIdentifier.toLower();
            QString key;
            if (identifier == QLatin1String("com.avid.protools")) key = QStringLiteral("pro_tools_version");
            if (identifier == QLatin1String("com.cockos.reaper")) key = QStringLiteral("reaper_version");
            // Unlisted applications and those without a usable version leave no entry.
            if (key.isEmpty() || host.version.isEmpty() || host.version == QLatin1String("not running")) continue;
            // If two running copies share a key, the later one in the list wins.
            versions.insert(key, host.version);
        }
        versions = Diagnostics::sanitizedDetails(versions);
        {
            auto& shared = table();
            std::lock_guard guard(shared.lock);
            // The whole map is replaced, so a host that has quit disappears from later captures.
            shared.versions = versions;
        }
        // Recorded on each refresh, even when the versions are empty or unchanged.
        Diagnostics::library(QStringLiteral("diagnostic_environment"), versions);
        if (done) done();
    });
}

}  // namespace lumeret
