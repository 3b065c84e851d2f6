#pragma once

namespace lumeret {

// The process entry: marks the start-up trace, registers the test profile's preferences, and either
// runs the mode a command-line flag selects or starts the windowed application. Returns the exit status.
class LumeretApp {
public:
    static int main(int argc, char** argv);
};

}  // namespace lumeret
