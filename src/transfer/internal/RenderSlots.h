#pragma once

#include <functional>
#include <memory>

namespace lumeret {

// The transfer queue: at most `count` jobs run at once, in submission order. Jobs submitted before the
// slots are destroyed still run.
class RenderSlots {
public:
    explicit RenderSlots(int count);
    ~RenderSlots();
    RenderSlots(const RenderSlots&) = delete;
    RenderSlots& operator=(const RenderSlots&) = delete;

    void submit(std::function<void()> job);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumeret
