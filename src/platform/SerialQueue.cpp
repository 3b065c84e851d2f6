/*
 * Runs blocks one at a time on a thread owned by the queue. Immediate, delayed and timer work
 * shares one map ordered by deadline, and the thread takes its earliest entry once that is due;
 * idle blocks run only when nothing is due and no Precedence is held. One mutex guards this state
 * and is released while blocks run or their captures are destroyed, so a block may call back into
 * its queue. A repeating timer has one entry at a time, put back after each tick. Destruction runs
 * what is already due, then drops the rest.
 */
#include "platform/SerialQueue.h"

#include <QtGlobal>

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lumeret {

// Shared by the Timer handle and the queue's entry, so either may go first. It has its own mutex,
// so cancelling does not need the queue's lock.
struct SerialQueue::Timer::State {
    std::mutex mutex;
    bool cancelled = false;
    std::shared_ptr<Block> tick;
    Clock::duration interval{};

    // Does not wait for a tick that is already running: runTick holds its own reference to the
    // block, which finishes, and the timer is then not scheduled again.
    void cancel() {
        std::shared_ptr<Block> released;
        {
            std::lock_guard lock(mutex);
            cancelled = true;
            released = std::move(tick);
        }
        // The block's captures die outside the lock: their destructors may touch this timer again.
    }
};

namespace {

// The sequence number breaks ties, so blocks with equal deadlines run in the order they were
// submitted. It also keeps keys unique; otherwise emplace would silently discard the second entry.
struct Key {
    SerialQueue::Clock::time_point deadline;
    uint64_t sequence;

    bool operator<(const Key& other) const {
        if (deadline != other.deadline) {
            return deadline < other.deadline;
        }
        return sequence < other.sequence;
    }
};

}  // namespace

struct SerialQueue::Impl {
    struct Entry {
        Block block;
        std::shared_ptr<Timer::State> timer;
    };

    std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::map<Key, Entry> pending;
    std::deque<Block> idle;  // asyncWhenIdle's blocks, behind everything else
    int precedences = 0;     // Precedence objects alive
    uint64_t nextSequence = 0;
    bool stopping = false;
    std::thread thread;

    // Set by run() on the queue's own thread and null on other threads; isCurrent() and
    // currentLabel() rest on it.
    static thread_local const Impl* current;

    explicit Impl(std::string name) : label(std::move(name)) {}

    // Immediate work takes "now" under the lock, so its deadline order matches submission order.
    void enqueue(std::optional<Clock::duration> delay, std::optional<Clock::time_point> at, Entry entry) {
        bool first;
        {
            std::lock_guard lock(mutex);
            Clock::time_point deadline = at ? *at : Clock::now() + delay.value_or(Clock::duration::zero());
            Key key{deadline, nextSequence++};
            auto it = pending.emplace(key, std::move(entry)).first;
            // The thread needs waking only when the new entry became the earliest. Behind another
            // entry, the deadline it already sleeps towards is still the right one.
            first = it == pending.begin();
        }
        if (first) {
            wake.notify_one();
        }
    }

    // An exception that left the thread's function would end the program, so it stops here as a
    // warning and the queue goes on.
    void invoke(const Block& block) {
        try {
            block();
        } catch (const std::exception& error) {
            qWarning("Queue %s: a block threw: %s", label.c_str(), error.what());
        } catch (...) {
            qWarning("Queue %s: a block threw an unknown exception", label.c_str());
        }
    }

    void runTick(const std::shared_ptr<Timer::State>& state, Clock::time_point deadline) {
        std::shared_ptr<Block> tick;
        Clock::duration interval;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled || !state->tick) {
                return;
            }
            tick = state->tick;
            interval = state->interval;
        }
        invoke(*tick);
        // If the timer was cancelled during the tick, this may be the last reference, so the
        // block's captures die here, before the mutex is taken.
        tick.reset();
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) {
                return;
            }
        }
        Clock::time_point next = deadline + interval;
        Clock::time_point now = Clock::now();
        if (next <= now) {
            // Ticks missed during a slow one are skipped, and the timer stays on its original
            // grid. With deadline 100, interval 10 and now 137, next starts at 110; 27 / 10 + 1 =
            // 3 intervals are added, giving 140. The result is later than now, even when next
            // equals now.
            next += ((now - next) / interval + 1) * interval;
        }
        // A cancel that lands between the check and here leaves a stale entry that is dropped when due.
        enqueue(std::nullopt, next, Entry{{}, state});
    }

    void run() {
        current = this;
        // Linux allows 15 characters plus the terminator for a thread name and rejects a longer
        // one, so the label is cut first.
        std::string threadName = label.substr(0, 15);
        pthread_setname_np(pthread_self(), threadName.c_str());

        std::unique_lock lock(mutex);
        for (;;) {
            const bool due = !pending.empty() && pending.begin()->first.deadline <= Clock::now();
            // Held back only while the queue lives: at destruction everything submitted runs.
            if (!due && !idle.empty() && (precedences == 0 || stopping)) {
                // One idle block per pass: the loop then looks at pending again, so work that fell
                // due meanwhile goes before the next idle block.
                Block block = std::move(idle.front());
                idle.pop_front();
                lock.unlock();
                invoke(block);
                block = {};
                lock.lock();
                continue;
            }
            if (pending.empty()) {
                if (stopping && idle.empty()) {
                    break;
                }
                wake.wait(lock);
                continue;
            }
            auto it = pending.begin();
            Clock::time_point deadline = it->first.deadline;
            if (deadline > Clock::now()) {
                if (stopping && idle.empty()) {
                    break;  // only work whose deadline lies ahead is left
                }
                wake.wait_until(lock, deadline);
                continue;
            }
            Entry entry = std::move(it->second);
            pending.erase(it);
            // During shutdown a due timer is cancelled instead of ticked, while ordinary due
            // blocks still run.
            if (stopping && entry.timer) {
                lock.unlock();
                entry.timer->cancel();
                entry = {};
                lock.lock();
                continue;
            }
            lock.unlock();
            if (entry.timer) {
                runTick(entry.timer, deadline);
            } else {
                invoke(entry.block);
            }
            entry = {};  // captures are released outside the lock
            lock.lock();
        }
        // Moved out under the lock and destroyed after it is released, because destroying a
        // dropped block's captures may call into this queue. Cancelling the timers makes their
        // handles report inactive.
        std::map<Key, Entry> dropped = std::move(pending);
        pending.clear();
        lock.unlock();
        for (auto& [key, entry] : dropped) {
            if (entry.timer) {
                entry.timer->cancel();
            }
        }
        dropped.clear();
        current = nullptr;
    }
};

thread_local const SerialQueue::Impl* SerialQueue::Impl::current = nullptr;

SerialQueue::SerialQueue(std::string label) : impl_(std::make_shared<Impl>(std::move(label))) {
    // The thread holds its own reference to the state, which lets it finish after the queue object
    // is gone.
    impl_->thread = std::thread([self = impl_] { self->run(); });
}

// Blocks the caller until the current block, the due work and the idle blocks have run, unless
// called on the queue's own thread. Blocks with a later deadline are dropped without running.
SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (std::this_thread::get_id() == impl_->thread.get_id()) {
        // Destroyed by one of its own blocks: the thread holds the state and finishes on its own.
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

const std::string& SerialQueue::label() const {
    return impl_->label;
}

void SerialQueue::async(Block block) {
    impl_->enqueue(std::nullopt, std::nullopt, Impl::Entry{std::move(block), nullptr});
}

void SerialQueue::sync(const Block& block) {
    // Already on the queue's thread, so the block runs in place; waiting for that same thread
    // would never end.
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
    // Capturing locals by reference works because this function does not return before done is
    // set. The exception is caught here, ahead of invoke(), so it reaches the caller instead of
    // the log.
    async([&] {
        try {
            block();
        } catch (...) {
            error = std::current_exception();
        }
        // Notify under the lock: the waiter's locals must outlive the notification.
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (error) {
        std::rethrow_exception(error);
    }
}

void SerialQueue::asyncAfter(Clock::duration delay, Block block) {
    impl_->enqueue(delay, std::nullopt, Impl::Entry{std::move(block), nullptr});
}

void SerialQueue::asyncWhenIdle(Block block) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->idle.push_back(std::move(block));
    }
    impl_->wake.notify_one();
}

// Raises the count that holds idle blocks back until the returned object is destroyed. The thread
// is not woken, since this gives it nothing new to run.
SerialQueue::Precedence SerialQueue::precede() {
    Precedence precedence;
    std::lock_guard lock(impl_->mutex);
    ++impl_->precedences;
    precedence.impl_ = impl_;
    return precedence;
}

// Counts neither idle blocks nor work with a later deadline, nor the block now running, which has
// already left pending. A long idle block can ask this to see whether it should give way.
bool SerialQueue::hasWaitingWork() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->precedences > 0 ||
           (!impl_->pending.empty() && impl_->pending.begin()->first.deadline <= Clock::now());
}

// The source is left empty, so its destructor does nothing and the count drops once per hold.
SerialQueue::Precedence::Precedence(Precedence&& other) noexcept : impl_(std::move(other.impl_)) {}

SerialQueue::Precedence& SerialQueue::Precedence::operator=(Precedence&& other) noexcept {
    if (this != &other) {
        // Takes over the old hold and gives it up at the end of this scope, after the new one is
        // in place.
        Precedence released(std::move(*this));
        impl_ = std::move(other.impl_);
    }
    return *this;
}

SerialQueue::Precedence::~Precedence() {
    if (!impl_) {
        return;
    }
    {
        std::lock_guard lock(impl_->mutex);
        --impl_->precedences;
    }
    // Idle blocks may have become runnable, and the thread may be asleep with no deadline to wake
    // it.
    impl_->wake.notify_one();
}

SerialQueue::Timer SerialQueue::scheduleRepeating(Clock::duration interval, Block tick, Clock::duration firstDelay) {
    // runTick divides by the interval to skip missed ticks, so zero must not get through.
    if (interval <= Clock::duration::zero()) {
        throw std::invalid_argument("a repeating timer needs a positive interval");
    }
    Timer timer;
    timer.state_ = std::make_shared<Timer::State>();
    timer.state_->tick = std::make_shared<Block>(std::move(tick));
    timer.state_->interval = interval;
    impl_->enqueue(firstDelay, std::nullopt, Impl::Entry{{}, timer.state_});
    return timer;
}

void SerialQueue::Timer::cancel() {
    if (state_) {
        state_->cancel();
    }
}

bool SerialQueue::Timer::isActive() const {
    if (!state_) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    return !state_->cancelled;
}

bool SerialQueue::isCurrent() const {
    return Impl::current == impl_.get();
}

std::string SerialQueue::currentLabel() {
    const Impl* impl = Impl::current;
    return impl ? impl->label : std::string();
}

}  // namespace lumeret
