/*
 * Keeps a small JSON marker of the running launch on disk and watches the main thread by sending
 * it pings. begin() reads the marker left on disk before replacing it; one still "active" whose
 * process is gone becomes oldMarker_, which recovered() turns into a report. After construction,
 * marker and watchdog state belong to one serial queue, so the public methods post blocks to it or
 * wait on it. A tick sends a ping through the main queue, later ticks measure how long it stays
 * unanswered, and the answer comes back to the queue in pingReturned(). finish() closes the
 * marker, after which ticks do nothing.
 */
#include "diagnostics/lifecycle/DiagnosticLifecycle.h"
#include "diagnostics/lifecycle/DiagnosticLifecycle.h"
#include "platform/JsonReader.h"

#include "diagnostics/internal/DiagnosticCatalog.h"
#include "diagnostics/DiagnosticClock.h"
#include "diagnostics/DiagnosticEnvironment.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/internal/DiagnosticText.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/SupportIssue.h"
#include "platform/FileOps.h"
#include "platform/JsonWriter.h"
#include "platform/MainQueue.h"
#include "platform/MainThreadActivity.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

namespace lumeret {
namespace {

// Fifteen seconds in the nanoseconds of the uptime hook, five of the default 3-second intervals,
// so a few late ticks do not yet count as a pause.
constexpr uint64_t pauseGap = 15'000'000'000ull;
// Compared strictly: a tick exactly 6 seconds after the ping stays silent and the one at 9 seconds
// reports, while a tick at 6.001 seconds reports already.
constexpr uint64_t stallDelay = 6'000'000'000ull;
// The two clocks are read one after the other; only growth beyond this counts as a suspend.
constexpr uint64_t suspendTolerance = 10'000'000ull;
constexpr int64_t markerReadLimit = 8192;

const char* const markerFileName = "session-marker.json";
const QString recoveredContext = QStringLiteral("Recovered session");

// Whatever throws while reading or parsing becomes nullopt, so begin() treats a damaged marker
// like a launch with no predecessor.
std::optional<DiagnosticDetails> readMarker(const std::filesystem::path& file) {
    try {
        const QByteArray data = DiagnosticStore::readData(file, markerReadLimit);
        const auto parsed = JsonReader::parse(std::string_view(data.constData(), size_t(data.size())));
        return detailsFromJson(parsed);
    } catch (...) {
        return std::nullopt;
    }
}

// Keeps fractions of a millisecond: 1,500,000 ns is passed on as 1.5.
QString milliseconds(uint64_t nanoseconds) {
    return DiagnosticText::shortestDecimal(static_cast<double>(nanoseconds) / 1'000'000.0);
}

// The name of a process's executable, without the mark the kernel adds once the file was replaced.
std::optional<QString> executableName(const std::string& pid) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink("/proc/" + pid + "/exe", error);
    // The link cannot be read once the process is gone or when its owner hides it, so no name is a
    // normal outcome here.
    if (error || target.empty()) {
        return std::nullopt;
    }
    QString name = QString::fromStdString(target.filename().string());
    if (name.endsWith(QLatin1String(" (deleted)"))) {
        // The suffix is ten characters long, counting its leading space. Without the cut, an
        // instance whose binary was replaced while it ran would no longer match the new binary's
        // name.
        name.chop(10);
    }
    return name;
}

// Whether /proc still shows the process as running (not a zombie waiting to be reaped).
bool hasTerminated(const QString& pid) {
    std::ifstream stat("/proc/" + pid.toStdString() + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain spaces or parentheses, so the
    // search runs from the end. In "42 (a) b) S 1" the last ')' is the one after b, and the state
    // letter S follows two characters later.
    const auto close = content.rfind(')');
    // A stat file that cannot be opened leaves the content empty, which ends here as terminated.
    if (close == std::string::npos || close + 2 >= content.size()) {
        return true;
    }
    const char state = content[close + 2];
    return state == 'Z' || state == 'X' || state == 'x';
}

std::optional<SupportReport> recoveredReport(const std::optional<DiagnosticDetails>& old, const QString& launchID,
                                             uint64_t uptime) {
    if (!old) {
        return std::nullopt;
    }
    SupportReport report;
    // Classified from a failure without details; the launch ID and stage of the old session go
    // into the second failure, which is captured as the error record.
    report.issue = SupportIssue::classify(
        std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::uncleanTermination, DiagnosticArea::lifecycle,
                                                  DiagnosticStage::unknown)),
        recoveredContext);
    const DiagnosticFailure detailed(DiagnosticReason::uncleanTermination, DiagnosticArea::lifecycle,
                                     DiagnosticStage::unknown,
                                     {{QStringLiteral("launch_id"), old->value(QStringLiteral("launch_id"))},
                                      {QStringLiteral("boot_stage"),
                                       old->value(QStringLiteral("boot_stage"), QStringLiteral("ready"))}});
    report.incidentID = QUuid::createUuid();
    // The time, uptime and launch ID describe the launch that builds the report. The session that
    // ended uncleanly is identified by the "launch_id" detail above.
    report.occurredAt = DiagnosticClock::now();
    report.uptimeNanoseconds = uptime;
    report.launchID = launchID;
    report.error = DiagnosticErrorRecord::capture(std::make_exception_ptr(detailed), recoveredContext);
    report.environment = DiagnosticEnvironment::capture();
    // A context missing from the catalog is replaced by "Support", so the report carries a listed
    // context or that fallback.
    report.context = DiagnosticCatalog::contexts().contains(recoveredContext) ? recoveredContext : QStringLiteral("Support");
    report.errorKind = rawValue(report.error.area);
    return report;
}

}  // namespace

std::shared_ptr<DiagnosticLifecycle> DiagnosticLifecycle::shared() {
    // Never released: a tick may run until the very end of the process.
    static const auto* const instance = new std::shared_ptr<DiagnosticLifecycle>(create());
    return *instance;
}

// The constructor is private, which rules out make_shared. Ownership by a shared_ptr is required
// because the queued blocks rely on weak_from_this().
std::shared_ptr<DiagnosticLifecycle> DiagnosticLifecycle::create(Hooks hooks) {
    return std::shared_ptr<DiagnosticLifecycle>(new DiagnosticLifecycle(std::move(hooks)));
}

DiagnosticLifecycle::DiagnosticLifecycle(Hooks hooks)
    : hooks_(std::move(hooks)), queue_(std::make_unique<SerialQueue>("lumeret.diagnostics.lifecycle")) {
    // Filling the gaps here lets the rest of the code call these three hooks without a check.
    // mainEvents and atNextMainEvent may stay empty and are tested where they are used.
    if (!hooks_.uptime) {
        hooks_.uptime = [] { return DiagnosticClock::uptimeNanoseconds(); };
    }
    if (!hooks_.suspended) {
        hooks_.suspended = [] { return DiagnosticClock::suspendedNanoseconds(); };
    }
    if (!hooks_.postToMain) {
        hooks_.postToMain = [](std::function<void()> block) { MainQueue::post(std::move(block)); };
        // The application's own event count is used only with the default main queue and when
        // neither event hook was given, so a replaced main thread is not mixed with the real one's
        // events.
        followsApplication_ = !hooks_.mainEvents && !hooks_.atNextMainEvent;
    }
    // Without this baseline the first tick would be measured from zero and, on a computer up for
    // more than 15 seconds, be taken for a pause.
    lastTick_ = hooks_.uptime();
    lastSuspended_ = hooks_.suspended();
}

DiagnosticLifecycle::~DiagnosticLifecycle() {
    // Runs what is queued (blocks holding the lifecycle weakly find it gone) and joins, or, when the
    // last reference went away on the queue itself, lets the thread finish on its own.
    queue_.reset();
}

void DiagnosticLifecycle::start() {
    if (followsApplication_) {
        // Every block that reads these is queued after this.
        if (MainThreadActivity* activity = MainThreadActivity::shared()) {
            hooks_.mainEvents = [activity] { return activity->events(); };
            hooks_.atNextMainEvent = [activity](std::function<void()> call) { activity->callAtNextEvent(std::move(call)); };
        }
        followsApplication_ = false;
    }
    // Captured on the calling thread and copied into the block, so begin() does not have to gather
    // it on the queue.
    const DiagnosticDetails environment = DiagnosticEnvironment::capture();
    const std::weak_ptr<DiagnosticLifecycle> weak = weak_from_this();
    queue_->async([weak, environment] {
        if (const auto self = weak.lock()) {
            self->begin(environment);
        }
    });
    if (hooks_.tickInterval > std::chrono::milliseconds::zero()) {
        // Queued behind begin(), so the marker is dealt with before the first timer is set. timed_
        // keeps a repeated start() from running a second chain of timers.
        queue_->async([weak] {
            const auto self = weak.lock();
            if (!self || self->timed_) {
                return;
            }
            self->timed_ = true;
            self->scheduleTick();
        });
    }
}

// Sets a single delayed tick; the chain continues because timedTick() calls this again. The weak
// reference lets the lifecycle be destroyed while a timer is still waiting.
void DiagnosticLifecycle::scheduleTick() {
    const std::weak_ptr<DiagnosticLifecycle> weak = weak_from_this();
    queue_->asyncAfter(hooks_.tickInterval, [weak] {
        if (const auto self = weak.lock()) {
            self->timedTick();
        }
    });
}

void DiagnosticLifecycle::timedTick() {
    // Returning without scheduling ends the timer chain after finish().
    if (terminating_) {
        return;
    }
    // Resting needs both event hooks, no ping under way and an unchanged event count. If the last
    // answer recorded 40 events and the count is still 40, the main thread has been idle since; at
    // 41 the watchdog ticks on.
    const bool canRest = hooks_.mainEvents && hooks_.atNextMainEvent && !pendingPing_ && eventsAtAnswer_ &&
                         *eventsAtAnswer_ == hooks_.mainEvents();
    if (!canRest) {
        tickNow();
        scheduleTick();
        return;
    }
    // The main thread has handled nothing since it answered the last ping: it waits, and no stall can
    // begin before its next event, which wakes the watchdog.
    resting_ = true;
    const std::weak_ptr<DiagnosticLifecycle> weak = weak_from_this();
    // The call arrives on the main thread, so it hops to the queue before touching resting_.
    hooks_.atNextMainEvent([weak] {
        if (const auto self = weak.lock()) {
            self->queue_->async([weak] {
                if (const auto alive = weak.lock()) {
                    alive->wake();
                }
            });
        }
    });
    // An event between the count above and the call just set would otherwise go unseen.
    if (hooks_.mainEvents() != *eventsAtAnswer_) {
        // The registered call may still arrive later; wake() then finds resting_ false and does
        // nothing, so no second timer chain starts.
        wake();
    }
}

void DiagnosticLifecycle::wake() {
    if (!resting_ || terminating_) {
        return;
    }
    resting_ = false;
    // The rest is no gap between ticks.
    lastTick_ = hooks_.uptime();
    lastSuspended_ = hooks_.suspended();
    // The next tick comes a full interval after waking. As resting required that no ping was
    // pending, that tick sends a new one.
    scheduleTick();
}

void DiagnosticLifecycle::begin(const DiagnosticDetails& environment) {
    DiagnosticStore& store = Diagnostics::store();
    // Must come before writeMarker(), which replaces this same file.
    const std::optional<DiagnosticDetails> previous = readMarker(store.root() / markerFileName);
    // A session counts as unclean when its launch ID is a valid UUID, its state was not changed to
    // "closed" by finish(), and its process is not running. Without the last test, a second
    // instance would report the first one as crashed.
    if (previous && DiagnosticText::isUUID(previous->value(QStringLiteral("launch_id"))) &&
        previous->value(QStringLiteral("state")) == QLatin1String("active") && !isLiveApp(*previous)) {
        oldMarker_ = previous;
        Diagnostics::library(QStringLiteral("diagnostic_recovered_session"),
                             {{QStringLiteral("launch_id"), previous->value(QStringLiteral("launch_id"))},
                              {QStringLiteral("reason_code"), QStringLiteral("unclean_termination")},
                              {QStringLiteral("boot_stage"),
                               previous->value(QStringLiteral("boot_stage"), QStringLiteral("ready"))}});
    }
    // Replaces the marker as a whole, so a stage() queued before start() does not survive in it.
    marker_ = {
        {QStringLiteral("launch_id"), store.launchID()},
        {QStringLiteral("state"), QStringLiteral("active")},
        {QStringLiteral("started"), DiagnosticClock::stamp(DiagnosticClock::now())},
        {QStringLiteral("boot_stage"), QStringLiteral("consent")},
        {QStringLiteral("pid"), QString::number(::getpid())},
    };
    // Inserted last, so an environment entry with the same key as one above would take its place.
    for (auto it = environment.constBegin(); it != environment.constEnd(); ++it) {
        marker_.insert(it.key(), it.value());
    }
    writeMarker();
}

void DiagnosticLifecycle::writeMarker() {
    try {
        const std::filesystem::path root = Diagnostics::store().root();
        // This overload throws, so a folder that cannot be created ends in the catch just as a
        // failed write does.
        std::filesystem::create_directories(root);
        FileOps::atomicWrite(root / markerFileName,
                             JsonWriter::write(detailsToJson(marker_), JsonWriter::Style::compact));
    } catch (...) {
        // Nothing is retried; the history says the marker could not be kept.
        Diagnostics::library(QStringLiteral("diagnostic_logging_gap"),
                             {{QStringLiteral("reason_code"), QStringLiteral("logging_unavailable")}});
    }
}

void DiagnosticLifecycle::stage(const QString& name) {
    // The event is recorded on the caller's thread at once; the marker follows when the queue
    // reaches the block.
    Diagnostics::library(QStringLiteral("diagnostic_stage"), {{QStringLiteral("boot_stage"), name}});
    const std::weak_ptr<DiagnosticLifecycle> weak = weak_from_this();
    queue_->async([weak, name] {
        if (const auto self = weak.lock()) {
            self->marker_.insert(QStringLiteral("boot_stage"), name);
            self->writeMarker();
        }
    });
}

void DiagnosticLifecycle::tick() {
    queue_->sync([this] { tickNow(); });
}

void DiagnosticLifecycle::waitForQueue() {
    queue_->sync([] {});
}

void DiagnosticLifecycle::tickNow() {
    const uint64_t now = hooks_.uptime();
    const uint64_t suspended = hooks_.suspended();
    if (terminating_) {
        return;
    }
    // The tolerance is added rather than subtracting the readings, so a slightly smaller second
    // reading cannot wrap around. Growth of 4 ms is ignored, growth of 2 seconds is a suspend.
    const bool slept = suspended > lastSuspended_ + suspendTolerance;
    lastSuspended_ = suspended;
    // After a pause the age of a pending ping says nothing about the main thread, so it is dropped
    // and the next tick sends a fresh one. Testing now > lastTick_ first keeps the unsigned
    // difference from wrapping.
    if (slept || (now > lastTick_ && now - lastTick_ > pauseGap)) {
        pendingPing_.reset();
        delayReported_ = false;
        lastTick_ = now;
        return;
    }
    lastTick_ = now;
    // One ping at a time: while it is unanswered, later ticks skip this branch and check its age.
    if (!pendingPing_) {
        pendingPing_ = now;
        const std::weak_ptr<DiagnosticLifecycle> weak = weak_from_this();
        // The event hook is copied into the block, so the main thread reads the count without
        // touching the object, which may be gone by then.
        hooks_.postToMain([weak, sentAt = now, events = hooks_.mainEvents] {
            const bool modal = Diagnostics::applicationServices().modalWindowShown();
            const uint64_t handled = events ? events() : 0;
            if (const auto self = weak.lock()) {
                self->queue_->async([weak, sentAt, modal, handled] {
                    if (const auto alive = weak.lock()) {
                        alive->pingReturned(sentAt, modal, handled);
                    }
                });
            }
        });
        return;
    }
    const uint64_t elapsed = now > *pendingPing_ ? now - *pendingPing_ : 0;
    if (elapsed > stallDelay && !delayReported_) {
        // Stays set until the answer or a pause clears it, so one stall gives one report however
        // many ticks it lasts.
        delayReported_ = true;
        Diagnostics::library(QStringLiteral("diagnostic_main_thread_delayed"),
                             {{QStringLiteral("reason_code"), QStringLiteral("main_thread_delayed")},
                              {QStringLiteral("duration_ms"), milliseconds(elapsed)}});
    }
}

void DiagnosticLifecycle::pingReturned(uint64_t sentAt, bool modal, uint64_t mainEvents) {
    eventsAtAnswer_ = mainEvents;
    if (delayReported_) {
        // Measured from the sending of the ping, not from the report: a ping sent at 0 and
        // answered at 9.5 seconds gives 9500 ms, even if the delay was reported at 9.
        const uint64_t since = pendingPing_.value_or(sentAt);
        const uint64_t now = hooks_.uptime();
        Diagnostics::library(QStringLiteral("diagnostic_main_thread_recovered"),
                             {{QStringLiteral("duration_ms"), milliseconds(now > since ? now - since : 0)},
                              {QStringLiteral("focus"), modal ? QStringLiteral("modal") : QStringLiteral("other")}});
    }
    // Cleared without comparing sentAt. A late answer to a ping dropped by a pause also clears a
    // newer one, since it too shows the main thread running.
    pendingPing_.reset();
    delayReported_ = false;
}

void DiagnosticLifecycle::recovered(std::function<void(std::optional<SupportReport>)> completion) {
    const std::weak_ptr<DiagnosticLifecycle> weak = weak_from_this();
    // Copied so that the blocks do not need the lifecycle: if it is gone, old stays empty and
    // completion still gets its call, with nothing.
    auto post = hooks_.postToMain;
    auto uptime = hooks_.uptime;
    // Passing through the queue places this behind a begin() queued earlier, so oldMarker_ is
    // settled when it is read. Call start() first.
    queue_->async([weak, post, uptime, completion = std::move(completion)] {
        std::optional<DiagnosticDetails> old;
        if (const auto self = weak.lock()) {
            old = self->oldMarker_;
        }
        const QString launchID = Diagnostics::store().launchID();
        post([old, launchID, uptime, completion] {
            if (completion) {
                completion(recoveredReport(old, launchID, uptime()));
            }
        });
    });
}

void DiagnosticLifecycle::finish() {
    // Waiting here puts the closing write after the stages queued before it and before the caller
    // goes on to exit. Otherwise a clean exit could leave an "active" marker behind.
    queue_->sync([this] {
        terminating_ = true;
        marker_.insert(QStringLiteral("state"), QStringLiteral("closed"));
        marker_.insert(QStringLiteral("boot_stage"), QStringLiteral("terminate"));
        writeMarker();
    });
}

bool DiagnosticLifecycle::isLiveApp(const DiagnosticDetails& marker) {
    const auto pid = DiagnosticCatalog::parseInteger(marker.value(QStringLiteral("pid")));
    // The value must fit a 32-bit process ID and be positive; a missing or unreadable number
    // counts as not running.
    if (!pid || *pid < std::numeric_limits<int32_t>::min() || *pid > std::numeric_limits<int32_t>::max() ||
        *pid <= 0) {
        return false;
    }
    const QString number = QString::number(*pid);
    if (!QFileInfo::exists(QStringLiteral("/proc/") + number)) {
        return false;
    }
    // The executable's name stands in for the bundle identifier: another user's process hides it,
    // which counts as a different application.
    if (executableName(number.toStdString()) != executableName("self")) {
        return false;
    }
    // A zombie keeps its /proc entry until it is reaped, so the existence test above is not
    // enough.
    return !hasTerminated(number);
}

}  // namespace lumeret
