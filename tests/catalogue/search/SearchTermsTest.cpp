/*
 * Checks three steps between the text a user types and the catalogue search: splitting the text
 * into clauses, widening a word with its category code, and listing the Unicode spellings of a
 * word. Each step is called on its own with literal input, so the tests share no state and may run
 * in any order. The larger ones walk a table of inputs and expected results, and a mismatch is
 * reported without ending the loop, so one run shows every row that fails.
 */
#include "catalogue/store/SearchSQL.h"
#include "catalogue/search/SearchTerms.h"
#include "catalogue/metadata/UCSMetadata.h"

#include <gtest/gtest.h>



namespace lumeret {
namespace {

using Clause = SearchTerms::Clause;

// The two flags are set by position, negated first and exact second. Both are bools, so swapping
// those fields in Clause would still compile here and quietly change what these helpers expect.
Clause plain(QStringList alternatives) { return Clause{std::move(alternatives), false, false}; }
Clause negated(QStringList alternatives) { return Clause{std::move(alternatives), true, false}; }
// A phrase is a single alternative whatever it contains: "a/b" in quotes stays one string, where
// a/b without quotes gives two.
Clause exact(const QString& phrase) { return Clause{{phrase}, false, true}; }

std::string describe(const SearchTerms& terms) {
    QString text;
    for (const Clause& clause : terms.clauses) {
        // One arg call with three strings fills the places in a single pass, so a percent sign in
        // a search word is not taken for a placeholder. A negated perro/gato reads [perro|gato
        // neg].
        text += QStringLiteral("[%1%2%3]")
                    .arg(clause.alternatives.join(QLatin1Char('|')), clause.negated ? QStringLiteral(" neg") : QString(),
                         clause.exact ? QStringLiteral(" exact") : QString());
    }
    return text.toStdString();
}

// Only the first hyphen of a word negates, and only with something after it: --x excludes -x,
// while a lone - is an ordinary word. A quote ends the word before it, so a hyphen right before a
// phrase stands alone and does not negate the phrase. An unclosed quote runs to the end of the
// text. Empty alternatives and blank phrases are dropped, and a clause left with none goes too, as
// with -/.
TEST(SearchTermsTest, ParsesClauses) {
    const struct {
        QString text;
        // Compared in order, so clauses must come out in the order they were typed.
        std::vector<Clause> clauses;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("   \t "), {}},
        {QStringLiteral("perro pajaro"), {plain({"perro"}), plain({"pajaro"})}},
        {QStringLiteral("perro/pajaro"), {plain({"perro", "pajaro"})}},
        {QStringLiteral("perro -pajaro"), {plain({"perro"}), negated({"pajaro"})}},
        {QStringLiteral("perro/gato -ladrido \"puerta madera\""),
         {plain({"perro", "gato"}), negated({"ladrido"}), exact(QStringLiteral("puerta madera"))}},
        {QStringLiteral("tin-box"), {plain({"tin-box"})}},
        {QStringLiteral("-"), {plain({"-"})}},
        {QStringLiteral("--x"), {negated({"-x"})}},
        {QStringLiteral("-/"), {}},
        {QStringLiteral("a//b/"), {plain({"a", "b"})}},
        {QStringLiteral("-perro/gato"), {negated({"perro", "gato"})}},
        {QStringLiteral("\"a/b\""), {exact(QStringLiteral("a/b"))}},
        {QStringLiteral("\"-x\""), {exact(QStringLiteral("-x"))}},
        {QStringLiteral("perro \"puerta madera"), {plain({"perro"}), exact(QStringLiteral("puerta madera"))}},
        {QStringLiteral("perro\"puerta\"madera"), {plain({"perro"}), exact(QStringLiteral("puerta")), plain({"madera"})}},
        {QStringLiteral("-\"puerta madera\""), {plain({"-"}), exact(QStringLiteral("puerta madera"))}},
        {QStringLiteral("\"\" \"   \" x"), {plain({"x"})}},
        {QStringLiteral("\"  spaced  \""), {exact(QStringLiteral("spaced"))}},
        // Typographic quotes are ordinary characters.
        {QStringLiteral("\u201Cpuerta madera\u201D"), {plain({"\u201Cpuerta"}), plain({"madera\u201D"})}},
        // Line breaks and other White_Space separate tokens; outside quotes only.
        {QStringLiteral("a\nb\u00A0c\u3000d"), {plain({"a"}), plain({"b"}), plain({"c"}), plain({"d"})}},
        {QStringLiteral("\"a\nb\""), {exact(QStringLiteral("a\nb"))}},
        // A hyphen carrying a combining mark is another character: no negation.
        {QStringLiteral("-\u0301x"), {plain({"-\u0301x"})}},
        // A negated word of two characters counts graphemes, not code units.
        {QStringLiteral("-\U0001F600"), {negated({"\U0001F600"})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const SearchTerms parsed = SearchTerms::parse(c.text);
        EXPECT_EQ(parsed.clauses, c.clauses) << describe(parsed);
    }
}

TEST(UCSMetadataTest, CategoryTablesHaveTheirSizes) {
    EXPECT_EQ(UCSMetadata::categoryNames().size(), 82u);
    // More keys than names, because a full name and a word from it can each lead to the same code,
    // as FOOD & DRINK and DRINK both do.
    EXPECT_EQ(UCSMetadata::categoryCodes().size(), 170);
    EXPECT_EQ(UCSMetadata::categoryCodes().value(QStringLiteral("FOOD & DRINK")), QStringLiteral("FOOD"));
    EXPECT_EQ(UCSMetadata::categoryCodes().value(QStringLiteral("DRINK")), QStringLiteral("FOOD"));
    EXPECT_EQ(UCSMetadata::categoryCodes().value(QStringLiteral("METAL")), QStringLiteral("METL"));
    EXPECT_FALSE(UCSMetadata::categoryCodes().contains(QStringLiteral("&")));
}

// The typed word stays first and keeps its case, and a code follows only when it adds something:
// Ambience gains AMB, but amb already is that code apart from case and stays alone.
TEST(UCSMetadataTest, WidensCategoryWords) {
    const struct {
        QString word;
        QStringList alternatives;
    } cases[] = {
        {QStringLiteral("water"), {"water", "WATR"}},
        {QStringLiteral("puerta"), {"puerta", "DOOR"}},
        {QStringLiteral("rain"), {"rain"}},
        {QStringLiteral("ui"), {"ui"}},
        {QStringLiteral("user"), {"user", "UI"}},
        {QStringLiteral("xyz"), {"xyz"}},
        {QStringLiteral("p\u00E1jaro"), {"p\u00E1jaro"}},
        {QStringLiteral("Ambience"), {"Ambience", "AMB"}},
        {QStringLiteral("amb"), {"amb"}},
        {QStringLiteral("fuegos"), {"fuegos", "FRWK"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UCSMetadata::searchAlternatives(c.word), c.alternatives) << c.word.toStdString();
    }
}

// The spelling as typed comes first, then the composed and decomposed forms that differ from it.
// Plain ASCII has one form, so door yields a single entry.
TEST(CanonicalSearchVariantsTest, ComposedAndDecomposedSpellings) {
    EXPECT_EQ(SearchSQL::canonicalSearchVariants(QStringLiteral("door")), QStringList{"door"});
    const QString composed = QStringLiteral("ba\u00F1o");
    const QString decomposed = QStringLiteral("ban\u0303o");
    EXPECT_EQ(SearchSQL::canonicalSearchVariants(composed), (QStringList{composed, decomposed}));
    EXPECT_EQ(SearchSQL::canonicalSearchVariants(decomposed), (QStringList{decomposed, composed}));
    // Mixed input: all three byte sequences differ.
    const QString mixed = QStringLiteral("n\u0303\u00F1");
    // In UTF-16 units the input has 3, its composed form 2 and its decomposed form 4, so none is
    // dropped as a duplicate.
    EXPECT_EQ(SearchSQL::canonicalSearchVariants(mixed).size(), 3);
}

}  // namespace
}  // namespace lumeret
