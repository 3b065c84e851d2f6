#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>

namespace lumeret {

// A named serial queue with a thread of its own (the design's dispatch queues). Blocks run one at a
// time in submission order; delayed blocks run no earlier than their deadline.
class SerialQueue {
    struct Impl;

public:
    using Block = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(std::string label);
    // Runs every block already submitted (not delayed ones whose deadline lies ahead), drops timers,
    // then joins. Called from a block on this queue, it returns at once and the thread finishes the
    // remaining blocks after the current one and then exits on its own.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    // A block that throws is reported on standard error; the queue carries on.
    void async(Block block);
    // Runs the block on the queue and waits for it. Called on this queue it runs inline, so it never
    // deadlocks on itself. An exception thrown by the block is rethrown to the caller.
    void sync(const Block& block);
    template <typename F>
    auto syncResult(F&& f) -> decltype(f());

    void asyncAfter(Clock::duration delay, Block block);

    // Background work that callers never wait behind: the block runs only when no other block is due
    // and no Precedence is held, so blocks given to async and sync go first whenever they were
    // submitted. These blocks keep submission order among themselves; at destruction they run with
    // the rest of the submitted work.
    void asyncWhenIdle(Block block);

    // While one lives, no block given to asyncWhenIdle starts (one already running finishes), so a
    // caller's run of blocks goes through without background work between them. Any thread; it may
    // outlive the queue.
    class Precedence {
    public:
        Precedence() = default;
        Precedence(Precedence&& other) noexcept;
        Precedence& operator=(Precedence&& other) noexcept;
        Precedence(const Precedence&) = delete;
        Precedence& operator=(const Precedence&) = delete;
        ~Precedence();

    private:
        friend class SerialQueue;
        std::shared_ptr<Impl> impl_;
    };
    Precedence precede();
    // True while a block other than asyncWhenIdle's is due or a Precedence is held: a long background
    // block checks it to make way.
    bool hasWaitingWork() const;

    // A repeating timer on this queue; cancel() stops further ticks (destroying the handle does not:
    // call cancel()). A tick already running finishes. Ticks missed while the queue was busy are
    // skipped, not run in a burst. The interval must be positive.
    class Timer {
    public:
        Timer() = default;
        void cancel();
        bool isActive() const;

    private:
        friend class SerialQueue;
        struct State;
        std::shared_ptr<State> state_;
    };
    Timer scheduleRepeating(Clock::duration interval, Block tick, Clock::duration firstDelay = Clock::duration::zero());

    // True when the calling thread is this queue's thread.
    bool isCurrent() const;
    // The label of the queue the calling thread belongs to, or empty.
    static std::string currentLabel();

private:
    // Shared with the worker thread, which outlives the queue when the queue is destroyed from it.
    std::shared_ptr<Impl> impl_;
};

template <typename F>
auto SerialQueue::syncResult(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        sync([&] { f(); });
    } else {
        std::optional<R> result;
        sync([&] { result.emplace(f()); });
        return std::move(*result);
    }
}

}  // namespace lumeret
