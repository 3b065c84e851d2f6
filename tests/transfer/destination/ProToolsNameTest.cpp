#include "../WavTestSupport.h"

#include "transfer/destination/ProToolsName.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

TEST(ProToolsNameTest, MakesNamesSafeForProToolsAndFileSystems) {
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("Door Slam 01"), QStringLiteral("Door Slam 01")},
        {QStringLiteral("a\\b/c:d*e?f\"g<h>i|j"), QStringLiteral("a-b-c-d-e-f-g-h-i-j")},
        {QStringLiteral("Word: word"), QStringLiteral("Word- word")},
        {QStringLiteral("Café Ünïcode"), QStringLiteral("Cafe Unicode")},
        {QStringLiteral("Москва"), QStringLiteral("Moskva")},
        {QStringLiteral(" .. . "), QStringLiteral("Audio")},
        {QString(), QStringLiteral("Audio")},
        {QStringLiteral(".."), QStringLiteral("Audio")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("-..-etc-passwd")},
        {QStringLiteral(".hidden."), QStringLiteral("hidden")},
        {QStringLiteral("name-"), QStringLiteral("name-")},
        {QStringLiteral("\tTab"), QStringLiteral("-Tab")},
        {QStringLiteral("line\r\nbreak"), QStringLiteral("line-break")},
        {QStringLiteral("x\u0001y\u007Fz"), QStringLiteral("x-y-z")},
        // A family emoji joined by zero-width joiners is one character and gives one hyphen.
        {QStringLiteral("a\U0001F468\u200D\U0001F469\u200D\U0001F467b"), QStringLiteral("a-b")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProToolsName::sanitized(c.input), c.expected) << c.input.toStdString();
    }
}

}  // namespace
}  // namespace lumeret
