/*
 * Tells whether host applications run, brings one forward and passes activations on to observers.
 * Identifiers and process names are tied together by one table, read forwards to look for a
 * running host and backwards to turn the executable in front into an identifier. Window changes
 * from the watch enter through the same notification call that outside reporters use. One mutex
 * guards the activator, the observer maps and the token counter; callbacks are copied under it and
 * called after it is released.
 */
#include "platform/HostActivity.h"

#include "platform/ActiveWindowWatch.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessTable.h"
#include "platform/SerialQueue.h"

#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <chrono>

namespace lumeret {

// An empty test selects the process scan, so running_ can always be called. With that scan an
// identifier missing from processNames gives an empty list and counts as not running.
HostActivity::HostActivity(RunningTest running)
    : running_(running ? std::move(running)
                       : RunningTest([](const QString& identifier) { return scanProc(processNames(identifier)); })) {}

// Defined here because destroying frontWatch_ needs the complete ActiveWindowWatch, which the
// header only declares.
HostActivity::~HostActivity() = default;

bool HostActivity::isRunning(const QString& bundleIdentifier) const { return running_(bundleIdentifier); }

QStringList HostActivity::activationCommand(const QString& bundleIdentifier) {
    const QString configured = qEnvironmentVariable(activationCommandVariable).trimmed();
    if (configured.isEmpty()) return {};
    QStringList arguments = QProcess::splitCommand(configured);
    if (arguments.isEmpty()) return {};
    // With "raise --now" configured and com.cockos.reaper as the host, the result is the three
    // arguments raise, --now and com.cockos.reaper.
    arguments.append(bundleIdentifier);
    return arguments;
}

void HostActivity::setActivator(Activator activator) {
    std::lock_guard guard(lock_);
    activator_ = std::move(activator);
}

std::optional<QString> HostActivity::activate(const QStringList& bundleIdentifiers) const {
    std::optional<QString> target;
    for (const QString& identifier : bundleIdentifiers) {
        if (!identifier.isEmpty() && isRunning(identifier)) {
            target = identifier;
            break;
        }
    }
    if (!target) return std::nullopt;
    Activator activator;
    {
        // The mutex is not recursive: calling a copy after unlocking lets the activator call
        // setActivator or change observers without deadlocking.
        std::lock_guard guard(lock_);
        activator = activator_;
    }
    if (activator) {
        activator(*target);
        return target;
    }
    const QStringList command = activationCommand(*target);
    // The answer names the host that was chosen, not one that was raised, so it is the same with
    // no command configured.
    if (command.isEmpty()) return target;
    // The caller never waits for the host to come forward; a command that hangs is ended.
    static SerialQueue queue("lumeret.host-activation");
    // The command is captured by value because the job can run after this call has returned.
    queue.async([command] {
        try {
            ChildProcess::Options options;
            options.standardOutput = ChildProcessStdio::null();
            options.standardError = ChildProcessStdio::null();
            ChildProcess::run(command, options, std::chrono::seconds(10));
        } catch (...) {
            // A missing or unrunnable command leaves the host where it is.
        }
    });
    return target;
}

bool HostActivity::watchFrontmost(const QByteArray& display) {
    // A failed connection also drops an earlier watch, after which isFrontmost answers nothing.
    frontWatch_ = ActiveWindowWatch::connect(display);
    if (!frontWatch_) return false;
    // Any application coming forward is noted, as the desktop would; one that is no host goes by its
    // executable's name, which names no host.
    frontWatch_->onChanged = [this](const ActiveWindowWatch::Front& front) {
        noteHostActivated(bundleIdentifierForExecutable(front.executable).value_or(QFileInfo(front.executable).fileName()));
    };
    return true;
}

std::optional<bool> HostActivity::isFrontmost(const QString& bundleIdentifier) const {
    if (!frontWatch_ || !frontWatch_->front().published) return std::nullopt;
    const auto front = bundleIdentifierForExecutable(frontWatch_->front().executable);
    // A front program that is no known host gives false, not an empty answer.
    return front && front->compare(bundleIdentifier, Qt::CaseInsensitive) == 0;
}

// Compares the whole file name, ignoring case: "/opt/x/REAPER" gives com.cockos.reaper, while
// "reaper-helper" gives nothing. A host added to processNames must be added to the list here too.
std::optional<QString> HostActivity::bundleIdentifierForExecutable(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty()) return std::nullopt;
    for (const char* identifier : {"com.avid.ProTools", "com.cockos.reaper"}) {
        const QString candidate = QString::fromLatin1(identifier);
        for (const QString& process : processNames(candidate)) {
            if (name.compare(process, Qt::CaseInsensitive) == 0) return candidate;
        }
    }
    return std::nullopt;
}

QStringList HostActivity::processNames(const QString& bundleIdentifier) {
    if (bundleIdentifier.compare(QLatin1String("com.avid.ProTools"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("ProTools"), QStringLiteral("Pro Tools"), QStringLiteral("ProTools.exe")};
    if (bundleIdentifier.compare(QLatin1String("com.cockos.reaper"), Qt::CaseInsensitive) == 0)
        return {QStringLiteral("reaper")};
    return {};
}

bool HostActivity::scanProc(const QStringList& names) { return countProc(names) > 0; }

int HostActivity::countProc(const QStringList& names) {
    if (names.isEmpty()) return 0;
    const std::vector<qint64> pids = ProcessTable::pids();
    return int(std::count_if(pids.begin(), pids.end(),
                             [&](qint64 pid) { return ProcessTable::ownProcessNamed(pid, names).has_value(); }));
}

int HostActivity::addHostActivatedObserver(std::function<void(const QString&)> observer) {
    std::lock_guard guard(lock_);
    hostObservers_.emplace(nextToken_, std::move(observer));
    // Both kinds of observer draw from this counter, so a token is in one map at most and
    // removeObserver can erase it from both.
    return nextToken_++;
}

int HostActivity::addApplicationActivatedObserver(std::function<void()> observer) {
    std::lock_guard guard(lock_);
    applicationObservers_.emplace(nextToken_, std::move(observer));
    return nextToken_++;
}

void HostActivity::removeObserver(int token) {
    std::lock_guard guard(lock_);
    hostObservers_.erase(token);
    applicationObservers_.erase(token);
}

void HostActivity::noteHostActivated(const QString& bundleIdentifier) {
    std::map<int, std::function<void(const QString&)>> observers;
    {
        std::lock_guard guard(lock_);
        // The round runs over this copy, so observers may add or remove observers; one removed
        // meanwhile is still called in this round.
        observers = hostObservers_;
    }
    for (auto& [token, observer] : observers) observer(bundleIdentifier);
}

void HostActivity::noteApplicationActivated() {
    std::map<int, std::function<void()>> observers;
    {
        std::lock_guard guard(lock_);
        observers = applicationObservers_;
    }
    for (auto& [token, observer] : observers) observer();
}

}  // namespace lumeret
