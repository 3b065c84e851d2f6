/*
 * Runs submitted jobs in the background on a limited number of threads. submit queues a job and
 * starts a detached worker if a slot is free; workers share the state by pointer, so they can
 * finish the queue after the RenderSlots object is gone.
 */
#include "transfer/internal/RenderSlots.h"

#include <deque>
#include <mutex>
#include <thread>

namespace lumeret {

struct RenderSlots::State {
    explicit State(int slots) : count(slots) {}
    const int count;
    std::mutex lock;
    std::deque<std::function<void()>> waiting;
    int running = 0;
};

RenderSlots::RenderSlots(int count) : state_(std::make_shared<State>(count)) {}

RenderSlots::~RenderSlots() = default;

void RenderSlots::submit(std::function<void()> job) {
    std::lock_guard guard(state_->lock);
    state_->waiting.push_back(std::move(job));
    if (state_->running >= state_->count) return;
    ++state_->running;
    // A worker takes jobs in order until none waits; at most `count` workers exist at once.
    std::thread([state = state_] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard guard(state->lock);
                // The empty check and the decrement share one lock, so a job queued at this moment
                // is either seen here or finds the slot free.
                if (state->waiting.empty()) {
                    --state->running;
                    return;
                }
                next = std::move(state->waiting.front());
                state->waiting.pop_front();
            }
            next();
        }
    }).detach();
}

}  // namespace lumeret
