/*
 * Checks text comparison that looks past how a character is encoded: equality under canonical
 * equivalence, for strings, optionals and lists, and an ordering by code point.
 */
#include "platform/text/UnicodeText.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

TEST(UnicodeTextTest, CanonicallyEquivalentSpellingsAreEqual) {
    // The first spelling has 4 UTF-16 units and the second 5, so comparing unit by unit would call
    // them different.
    const QString composed = QStringLiteral("ba\u00F1o");
    const QString decomposed = QStringLiteral("ban\u0303o");
    EXPECT_TRUE(unicodeEqual(composed, decomposed));
    EXPECT_FALSE(unicodeEqual(composed, QStringLiteral("bano")));
    // Compatibility forms are not canonical equivalents.
    EXPECT_FALSE(unicodeEqual(QStringLiteral("\uFB01"), QStringLiteral("fi")));

    // Two empty optionals are equal, and an empty one never equals a present string.
    EXPECT_TRUE(unicodeEqual(std::optional<QString>(), std::optional<QString>()));
    EXPECT_FALSE(unicodeEqual(std::optional<QString>(composed), std::optional<QString>()));
    EXPECT_TRUE(unicodeEqual(std::optional<QString>(composed), std::optional<QString>(decomposed)));

    // Lists must have the same length and match element by element.
    EXPECT_TRUE(unicodeEqual(QStringList{composed, QStringLiteral("x")}, QStringList{decomposed, QStringLiteral("x")}));
    EXPECT_FALSE(unicodeEqual(QStringList{composed}, QStringList{decomposed, QStringLiteral("x")}));
}

TEST(UnicodeTextTest, CodePointOrderPutsSupplementaryCharactersLast) {
    // The order is strict, so equal strings are not less than each other, and a prefix sorts
    // before the longer string. U+1F600 is stored as D83D DE00, whose first unit is below FF21;
    // comparing raw units would reverse the last two rows.
    const struct {
        QString a;
        QString b;
        bool less;
    } cases[] = {
        {QStringLiteral("a"), QStringLiteral("b"), true},
        {QStringLiteral("ab"), QStringLiteral("a"), false},
        {QStringLiteral("a"), QStringLiteral("ab"), true},
        {QStringLiteral("a"), QStringLiteral("a"), false},
        {QString(), QStringLiteral("a"), true},
        // UTF-16 order would put the surrogate pair (U+1F600) before U+FF21.
        {QStringLiteral("\uFF21"), QStringLiteral("\U0001F600"), true},
        {QStringLiteral("\U0001F600"), QStringLiteral("\uFF21"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codePointLess(c.a, c.b), c.less) << c.a.toStdString() << " < " << c.b.toStdString();
    }
}

}  // namespace
}  // namespace lumeret
