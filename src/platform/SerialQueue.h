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
public:
    using Block = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(std::string label);
    // Runs every block already submitted (not delayed ones whose deadline lies ahead), then joins.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    void async(Block block);
    // Runs the block on the queue and waits for it. Called on this queue it runs inline, so it never
    // deadlocks on itself. An exception thrown by the block is rethrown to the caller.
    void sync(const Block& block);
    template <typename F>
    auto syncResult(F&& f) -> decltype(f());

    void asyncAfter(Clock::duration delay, Block block);

    // A repeating timer on this queue; cancel() (or destroying the handle's last copy does not
    // cancel: call cancel()) stops further ticks. A tick already running finishes.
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
    struct Impl;
    std::unique_ptr<Impl> impl_;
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
