#pragma once

#include "app/CommandLineDispatch.h"

#include <functional>
#include <map>

namespace lumeret {

// Runs one check mode with the process's arguments and the values the dispatch chose; returns the exit
// status. The checks live above the application shell, so the program's entry hands them in.
using CheckModeRunner = std::function<int(int& argc, char** argv, const CommandLineChoice& choice)>;
using CheckModeRunners = std::map<CheckMode, CheckModeRunner>;

// The process entry: marks the start-up trace, registers the test profile's preferences, and either
// runs the mode a command-line flag selects or starts the windowed application. Returns the exit status.
class LumeretApp {
public:
    static int main(int argc, char** argv, const CheckModeRunners& checks = {});
};

}  // namespace lumeret
