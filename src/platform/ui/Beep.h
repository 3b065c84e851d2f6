#pragma once

#include <functional>

namespace lumeret {

// The system alert sound.
class Beep {
public:
    static void play();
    // Tests count beeps instead of hearing them; an empty handler goes back to the real sound.
    static void setHandlerForTesting(std::function<void()> handler);
};

}  // namespace lumeret
