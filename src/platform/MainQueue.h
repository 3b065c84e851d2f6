#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace lumeret {

// Posting work onto the Qt main thread (the thread of the QCoreApplication). Safe from any thread.
class MainQueue {
public:
    using Block = std::function<void()>;

    static void post(Block block);

    // A delayed post that can be cancelled before it runs. Cancelling after it ran does nothing.
    class Cancellable {
    public:
        Cancellable() = default;
        void cancel();
        bool isCancelled() const;

    private:
        friend class MainQueue;
        std::shared_ptr<std::atomic<bool>> cancelled_;
    };
    static Cancellable postAfter(std::chrono::milliseconds delay, Block block);

    static bool isMainThread();
};

}  // namespace lumeret
