/*
 * Runs a table of level names through the benchmark's name lookup and compares the resolution, or
 * the lack of one, that comes back.
 */
#include "selfcheck/bench/WaveformBenchmark.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using WaveformPreferences::Resolution;

// Raw values match only exactly; titles in any letter case.
TEST(WaveformBenchmarkTest, LevelNamesMapToResolutions) {
    // "Draft" and "studio" are titles for standard and maximum, hence any case works. "Standard"
    // fails because it is a raw value in the wrong case and no title.
    const std::pair<const char*, std::optional<Resolution>> cases[] = {
        {"standard", Resolution::standard}, {"high", Resolution::high},       {"maximum", Resolution::maximum},
        {"Draft", Resolution::standard},    {"draft", Resolution::standard},  {"DRAFT", Resolution::standard},
        {"HIGH", Resolution::high},         {"High", Resolution::high},       {"studio", Resolution::maximum},
        {"STUDIO", Resolution::maximum},    {"Standard", std::nullopt},       {"Maximum", std::nullopt},
        {"", std::nullopt},                 {"ultra", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(WaveformBenchmark::resolution(QString::fromLatin1(name)), expected) << name;
    }
}

}  // namespace
}  // namespace lumeret
