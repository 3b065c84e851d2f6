/*
 * Table-driven checks of splitting text into the characters a reader sees and of trimming blanks
 * from both ends.
 */
#include "platform/text/TextGraphemes.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

TEST(TextGraphemesTest, CountsUserPerceivedCharacters) {
    // Counts are neither UTF-16 units nor code points: the two flags are four code points and
    // eight units, yet count as 2, and CR LF counts as one, so "a\r\nb" gives 3.
    const struct {
        QString text;
        qsizetype count;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("ban\u0303o"), 4},                         // combining tilde joins its base
        {QStringLiteral("\U0001F44D\U0001F3FD!"), 2},              // emoji with skin-tone modifier
        {QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA"), 2},  // two flags
        {QStringLiteral("a\r\nb"), 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text.toStdString();
        // The parts are views into c.text, which must outlive them; joined in order they must
        // restore it without loss.
        std::vector<QStringView> parts = graphemes(c.text);
        EXPECT_EQ(static_cast<qsizetype>(parts.size()), c.count) << c.text.toStdString();
        QString joined;
        for (QStringView part : parts) {
            joined += part;
        }
        EXPECT_EQ(joined, c.text);
    }
}

TEST(TextGraphemesTest, TrimsSpaceSeparatorsAndTabsButNotLineBreaks) {
    // Trimming stops at the first character that is neither a space separator nor a tab, so inner
    // blanks stay, and text made of blanks alone becomes empty.
    const struct {
        QString text;
        QString trimmed;
    } cases[] = {
        {QStringLiteral(" \t a b \t "), QStringLiteral("a b")},
        {QStringLiteral("\u00A0\u3000x\u2003"), QStringLiteral("x")},  // no-break, ideographic, em spaces
        {QStringLiteral("\nx\n"), QStringLiteral("\nx\n")},
        {QStringLiteral(" \t "), QString()},
        {QStringLiteral("\U0001F600 "), QStringLiteral("\U0001F600")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimSpacesAndTabs(c.text), c.trimmed) << c.text.toStdString();
    }
}

}  // namespace
}  // namespace lumeret
