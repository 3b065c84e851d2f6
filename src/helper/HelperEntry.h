#pragma once

#include "helper/HelperService.h"
#include "helper/JSONValue.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumeret::helper {

inline constexpr const char* kUsageText =
    "usage: mervane-ptsl-helper [--address host:port] [--idle-check-ms N]\n"
    "Reads newline-delimited JSON requests on stdin; see the source header for the protocol.\n";

struct HelperOptions {
    std::string address = "localhost:31416";
    int32_t idleCheckMs = 3000;
    int32_t readyTimeoutMs = 3000;
};

// The command line: options, or the exit status to leave with at once after the usage text (0 for
// --help / -help, 2 for anything else it does not know). Without --address the address is
// LUMERET_PTSL_ADDRESS when that is set.
struct ParsedCommandLine {
    std::optional<HelperOptions> options;
    int exitStatus = 0;
};
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Integers as atoi reads them (leading whitespace, sign, digits up to the first other byte, no
// digits gives 0), saturating instead of overflowing.
int32_t readInteger(const std::string& text);

// A run request as a job, or nothing with `error` set to the rejection message.
std::shared_ptr<Job> parseRun(const JSONValue& request, std::string& error);

// The program: hello, then requests until end of input or quit. Never returns on those paths.
int helperMain(int argc, char** argv);

}  // namespace lumeret::helper
