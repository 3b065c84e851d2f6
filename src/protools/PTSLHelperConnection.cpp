/*
 * Runs a helper program as a child process and hands its JSON reply lines to the callers waiting
 * for them. The constructor starts the child and two reader threads, and succeeds once a hello
 * line has arrived. exchange() registers a waiter under the request id, writes the line and sleeps
 * until receive() delivers a message or end() marks the waiter lost. lock_ guards the waiter map,
 * the line buffer and the alive flag, while the hello count and each waiter have mutexes of their
 * own. No two of these are held at once, and new code should keep to that to avoid deadlocks.
 */
#include "protools/PTSLHelperConnection.h"

#include "protools/PTSLTransportError.h"
#include "platform/ChildProcess.h"
#include "platform/JsonReader.h"

#include <QFile>

#include <chrono>
#include <cstring>

namespace lumeret {

namespace {

using Clock = std::chrono::steady_clock;

// Given to each read in the reader threads, which check whether the child still runs when a read
// brings no data.
constexpr auto readSlice = std::chrono::milliseconds(100);

// Builds the number from single bytes, so neither the host's byte order nor alignment matters. The
// bytes 00 00 00 02 give 2 as big-endian and 0x02000000 as little-endian. The caller must ensure
// that four bytes exist at `at`.
uint32_t read32(const QByteArray& bytes, qsizetype at, bool bigEndian) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]))
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]));
}

}  // namespace

// The first four bytes decide the byte order and the entry size, 20 or 32 bytes. The entry count
// follows at offset 4 and the entries start at offset 8, each beginning with its CPU type. With
// two 20-byte entries the types are read at offsets 8 and 28, and at least 48 bytes are needed. A
// file for a single architecture has a different start and gives false.
bool PTSLHelperLaunchPlan::hasARM64Slice(const QByteArray& bytes) {
    if (bytes.size() < 8) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    bool bigEndian;
    qsizetype entrySize;
    if (p[0] == 0xCA && p[1] == 0xFE && p[2] == 0xBA && p[3] == 0xBE) {
        bigEndian = true, entrySize = 20;
    } else if (p[0] == 0xBE && p[1] == 0xBA && p[2] == 0xFE && p[3] == 0xCA) {
        bigEndian = false, entrySize = 20;
    } else if (p[0] == 0xCA && p[1] == 0xFE && p[2] == 0xBA && p[3] == 0xBF) {
        bigEndian = true, entrySize = 32;
    } else if (p[0] == 0xBF && p[1] == 0xBA && p[2] == 0xFE && p[3] == 0xCA) {
        bigEndian = false, entrySize = 32;
    } else {
        return false;
    }
    const uint32_t count = read32(bytes, 4, bigEndian);
    // The cap matches the number of entries the file overload reads, and keeps the size
    // calculation below small.
    if (count < 1 || count > 64) return false;
    if (bytes.size() < 8 + qsizetype(count) * entrySize) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (read32(bytes, 8 + qsizetype(i) * entrySize, bigEndian) == 0x0100000C) return true;
    }
    return false;
}

bool PTSLHelperLaunchPlan::hasARM64Slice(const std::filesystem::path& file) {
    QFile handle(QString::fromStdString(file.string()));
    // An unreadable file counts as having no ARM64 slice, so launch() then starts it directly.
    if (!handle.open(QIODevice::ReadOnly)) return false;
    // The largest header that can matter: 64 entries of 32 bytes.
    return hasARM64Slice(handle.read(8 + 64 * 32));
}

std::pair<std::filesystem::path, QStringList> PTSLHelperLaunchPlan::launch(const std::filesystem::path& helper,
                                                                          const QStringList& arguments, bool translated) {
    // The file is opened only when the process is translated. For a helper /x/h with the argument
    // "--a", the result is /usr/bin/arch with "-arm64", "/x/h", "--a".
    if (translated && hasARM64Slice(helper))
        return {std::filesystem::path("/usr/bin/arch"),
                QStringList{QStringLiteral("-arm64"), QString::fromStdString(helper.string())} + arguments};
    return {helper, arguments};
}

QStringList PTSLHelperConnection::launchCommand(const std::filesystem::path& helper, const QStringList& arguments) {
    const auto [program, list] = PTSLHelperLaunchPlan::launch(helper, arguments, PTSLHelperLaunchPlan::runsTranslated);
    return QStringList{QString::fromStdString(program.string())} + list;
}

PTSLHelperConnection::PTSLHelperConnection(const std::filesystem::path& helper, const QStringList& arguments,
                                           double helloTimeout) {
    ChildProcessOptions options;
    options.workingDirectory = QString::fromStdString(helper.parent_path().string());
    options.standardInput = ChildProcessStdio::pipe();
    options.standardOutput = ChildProcessStdio::pipe();
    options.standardError = ChildProcessStdio::pipe();
    const auto started = Clock::now();
    try {
        process_ = std::make_shared<ChildProcess>(launchCommand(helper, arguments), options);
    } catch (...) {
        // No thread has started yet, so there is nothing to join on this path.
        throw PTSLTransportError::unavailable(QStringLiteral("launch_failed"));
    }
    outputReader_ = std::thread([this] { readOutput(); });
    errorReader_ = std::thread([this] { drainErrors(); });

    bool said;
    {
        std::unique_lock guard(helloMutex_);
        // end() raises the count too, so a helper that dies early ends this wait before the
        // timeout. The count alone therefore does not prove a hello, which is why the alive flag
        // and the process are checked next.
        said = helloSignal_.wait_for(guard, std::chrono::duration<double>(helloTimeout), [this] { return hellos_ > 0; });
    }
    if (said && isAlive() && process_->isRunning()) {
        launchMilliseconds_ = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        return;
    }
    // The destructor does not run when a constructor throws, and destroying a thread that is still
    // joinable ends the program, so both readers are stopped and joined here.
    terminate();
    if (outputReader_.joinable()) outputReader_.join();
    if (errorReader_.joinable()) errorReader_.join();
    throw PTSLTransportError::unavailable(QStringLiteral("no_hello"));
}

PTSLHelperConnection::~PTSLHelperConnection() {
    // Stopping the child first lets both readers finish; they use members of this object, so they
    // must be joined before those are destroyed.
    terminate();
    if (outputReader_.joinable()) outputReader_.join();
    if (errorReader_.joinable()) errorReader_.join();
}

// Says whether requests are still accepted, not whether the process exists. The two can differ,
// for example while terminate() waits for the child to exit.
bool PTSLHelperConnection::isAlive() const {
    std::lock_guard guard(lock_);
    return alive_;
}

bool PTSLHelperConnection::isRunning() const { return process_ && process_->isRunning(); }

pid_t PTSLHelperConnection::processIdentifier() const { return process_ ? process_->pid() : -1; }

void PTSLHelperConnection::readOutput() {
    for (;;) {
        ChildProcess::Chunk chunk;
        try {
            chunk = process_->read(ChildProcess::Stream::standardOutput, readSlice);
        } catch (...) {
            break;
        }
        if (chunk.endOfFile) break;
        if (!chunk.data.isEmpty()) {
            receive(chunk.data);
            // Reads again without asking whether the child runs, so that output left in the pipe
            // by a dead child is still delivered.
            continue;
        }
        if (!process_->isRunning()) break;
    }
    // Comes before the wait for the exit, so that callers learn of the loss without that delay.
    end();
    // Reaped as soon as its end is seen, not at the next request: a killed helper would otherwise stay
    // a zombie. One that closed its output yet runs on is of no use and is stopped.
    if (!process_->waitForExit(std::chrono::seconds(1))) terminate();
}

// Discards the helper's error output. It must still be read, since a child blocks once it has
// filled a pipe that nobody empties.
void PTSLHelperConnection::drainErrors() {
    for (;;) {
        ChildProcess::Chunk chunk;
        try {
            chunk = process_->read(ChildProcess::Stream::standardError, readSlice);
        } catch (...) {
            return;
        }
        if (chunk.endOfFile) return;
        if (chunk.data.isEmpty() && !process_->isRunning()) return;
    }
}

// Chunks need not match lines. If `{"id":"a"` arrives first and `}` plus a newline and `{"id"`
// next, the first line is handled and `{"id"` stays in the buffer. Lines are collected under lock_
// but parsed after its release, so other threads are not held up.
void PTSLHelperConnection::receive(const QByteArray& chunk) {
    std::vector<QByteArray> lines;
    bool overflow = false;
    {
        std::lock_guard guard(lock_);
        // Only the new bytes can hold a newline: the buffer before them held none.
        qsizetype from = buffer_.size();
        buffer_.append(chunk);
        qsizetype newline;
        qsizetype start = 0;
        while ((newline = buffer_.indexOf('\n', from)) >= 0) {
            lines.push_back(buffer_.mid(start, newline - start));
            start = newline + 1;
            from = start;
        }
        if (start > 0) buffer_.remove(0, start);
        // Measures the unfinished rest, after complete lines were taken out. The connection is
        // ended further down because terminate() locks lock_ itself and would deadlock here.
        if (buffer_.size() > maximumLineBytes) {
            buffer_.clear();
            overflow = true;
        }
    }
    for (const QByteArray& line : lines) {
        auto object = JsonReader::parse(std::string_view(line.constData(), size_t(line.size())));
        if (!object.is_object()) continue;
        const auto event = object.find("event");
        if (event != object.end() && event->is_string() && event->get<std::string>() == "hello") {
            {
                std::lock_guard guard(helloMutex_);
                ++hellos_;
            }
            helloSignal_.notify_all();
            continue;
        }
        const auto id = object.find("id");
        // Messages without a string id are dropped, as are those whose id nobody waits for, such
        // as a reply that comes after exchange() gave up.
        if (id == object.end() || !id->is_string()) continue;
        std::shared_ptr<Pending> waiter;
        {
            std::lock_guard guard(lock_);
            const auto found = pending_.find(QString::fromStdString(id->get<std::string>()));
            // The shared pointer keeps the waiter alive even if exchange() removes its entry in
            // the meantime.
            if (found != pending_.end()) waiter = found->second;
        }
        if (!waiter) continue;
        {
            std::lock_guard guard(waiter->mutex);
            waiter->message = std::move(object);
            ++waiter->wakeups;
        }
        waiter->signal.notify_all();
    }
    // A line that never ends would grow without bound: such a helper is broken.
    if (overflow) terminate();
}

// Wakes everyone who waits on this helper. It may run more than once, from the output reader and
// from terminate(). Entries stay in the map because each exchange() removes its own.
void PTSLHelperConnection::end() {
    std::map<QString, std::shared_ptr<Pending>> waiters;
    {
        std::lock_guard guard(lock_);
        // Clearing the flag and copying the map under one lock leaves no gap: a request is either
        // registered already and woken below, or refused by exchange().
        alive_ = false;
        waiters = pending_;
    }
    for (auto& [id, waiter] : waiters) {
        {
            std::lock_guard guard(waiter->mutex);
            waiter->lost = true;
            ++waiter->wakeups;
        }
        waiter->signal.notify_all();
    }
    {
        std::lock_guard guard(helloMutex_);
        // Wakes a constructor that is still waiting for the hello.
        ++hellos_;
    }
    helloSignal_.notify_all();
}

// Stops the child in growing steps: closed input, a request to end, then after 250 ms a kill with
// up to one more second to exit. The flag is cleared first so that no new request is accepted
// meanwhile. It does not join the reader threads, which allows the output reader to call it.
void PTSLHelperConnection::terminate() {
    {
        std::lock_guard guard(lock_);
        alive_ = false;
    }
    if (process_) {
        process_->closeStdin();
        if (process_->isRunning()) {
            process_->terminate();
            // Reaped before we return, so its id never lingers as a zombie; the child stays ours until
            // then, so the kill cannot reach a reused id.
            if (!process_->waitForExit(std::chrono::milliseconds(250))) {
                process_->kill();
                process_->waitForExit(std::chrono::milliseconds(1000));
            }
        }
    }
    end();
}

bool PTSLHelperConnection::write(const QByteArray& bytes) {
    try {
        process_->writeStdin(bytes);
        return true;
    } catch (...) {
        return false;
    }
}

// Counting wakeups means a signal sent before the wait begins is not missed. Each successful wait
// uses up one; false means the time ran out.
bool PTSLHelperConnection::wait(const std::shared_ptr<Pending>& waiter, double seconds) {
    std::unique_lock guard(waiter->mutex);
    const bool signalled =
        waiter->signal.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return waiter->wakeups > 0; });
    if (signalled) --waiter->wakeups;
    return signalled;
}

// The line is sent as given, so it must already contain the id and end with a newline. Ids of
// requests in progress must differ, because a second one would replace the first waiter in the
// map.
nlohmann::json PTSLHelperConnection::exchange(const QString& id, const QByteArray& line, double deadline,
                                              const std::function<bool()>& interrupt) {
    auto waiter = std::make_shared<Pending>();
    {
        std::lock_guard guard(lock_);
        if (!alive_) throw PTSLTransportError::unavailable(QStringLiteral("helper_not_running"));
        // Registered before the write, since a quick reply could otherwise arrive before there is
        // a waiter for it.
        pending_[id] = waiter;
    }
    const auto remove = [&] {
        std::lock_guard guard(lock_);
        pending_.erase(id);
    };
    // Part of the line may have reached the helper before the failure, so this is reported as a
    // loss after sending, unlike the refusal above.
    if (!write(line)) {
        terminate();
        remove();
        throw PTSLTransportError::lostAfterSend(QStringLiteral("write_failed"));
    }
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(deadline));
    for (;;) {
        // Short waits let the interrupt and the deadline be checked about 40 times a second. Even
        // a deadline of 0 allows one such wait for a reply.
        if (wait(waiter, 0.025)) {
            std::unique_lock guard(waiter->mutex);
            // Tested before `lost`, so a reply that arrived just before the helper ended is still
            // returned.
            if (waiter->message) {
                auto message = std::move(*waiter->message);
                guard.unlock();
                remove();
                return message;
            }
            if (waiter->lost) {
                guard.unlock();
                remove();
                throw PTSLTransportError::lostAfterSend(QStringLiteral("helper_exited"));
            }
            continue;
        }
        // Called on the requesting thread with no lock held. It is checked before the deadline, so
        // if both apply, the caller sees an interruption.
        if (interrupt && interrupt()) {
            cancel(id, waiter);
            remove();
            throw PTSLTransportError::interrupted();
        }
        if (Clock::now() >= until) {
            cancel(id, waiter);
            remove();
            throw PTSLTransportError::timedOut();
        }
    }
}

// Asks the helper to drop a request and gives it half a second to answer. The caller must leave
// the waiter in the map until this returns, because the answer is routed by the same id. An answer
// keeps the helper running for later requests, and its content is ignored; without one the helper
// is stopped, as its state is unknown.
void PTSLHelperConnection::cancel(const QString& id, const std::shared_ptr<Pending>& waiter) {
    const nlohmann::json request = {{"op", "cancel"}, {"id", id.toStdString()}};
    if (!write(QByteArray::fromStdString(request.dump()) + '\n')) {
        terminate();
        return;
    }
    if (!wait(waiter, 0.5)) {
        terminate();
        return;
    }
    bool answered;
    {
        std::lock_guard guard(waiter->mutex);
        answered = waiter->message.has_value();
    }
    // Signalled without a message: the helper ended.
    if (!answered) terminate();
}

}  // namespace lumeret
