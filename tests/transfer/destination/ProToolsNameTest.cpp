/*
 * Tables of inputs and expected names pin down how ProToolsName cleans text for use as a file or
 * clip name. The rows show the combined effect: letters are turned into plain Latin ones, unsafe
 * characters become hyphens, full stops and spaces are trimmed from both ends, and an empty result
 * becomes "Audio". What counts as one character is what a reader sees as one, which decides the
 * number of hyphens.
 */
#include "../WavTestSupport.h"

#include "transfer/destination/ProToolsName.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

TEST(ProToolsNameTest, MakesNamesSafeForProToolsAndFileSystems) {
    // Trimming removes only full stops and spaces at the ends. "../../etc/passwd" loses its first
    // two stops, while the inner pair stays between hyphens. A tab is a control character and not
    // a space to trim, so "\tTab" keeps a leading hyphen. A carriage return with its line feed
    // counts as one character and gives one hyphen.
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

TEST(ProToolsNameTest, TransliteratesOtherScriptsByCharacter) {
    // Accents left over from the transliteration are dropped as well, which is why "Щука" ends as
    // plain "Suka". Han characters get their Mandarin reading whatever the language, so "東京"
    // becomes "dong jing". Replacing unsafe characters still applies next to changed letters, as
    // the colon in "Ñandú: río" shows.
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("Αθήνα"), QStringLiteral("Athena")},
        {QStringLiteral("Щука"), QStringLiteral("Suka")},
        {QStringLiteral("さくら"), QStringLiteral("sakura")},
        {QStringLiteral("東京"), QStringLiteral("dong jing")},
        {QStringLiteral("서울"), QStringLiteral("seoul")},
        {QStringLiteral("שלום"), QStringLiteral("slwm")},
        {QStringLiteral("Øresund Straße"), QStringLiteral("Oresund Strasse")},
        {QStringLiteral("Ñandú: río"), QStringLiteral("Nandu- rio")},
        // A combining accent stays with its letter and goes with it.
        {QStringLiteral("e\u0301te\u0301"), QStringLiteral("ete")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProToolsName::sanitized(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(ProToolsNameTest, UnsafeOnlyAndUntransliterableNamesStaySafe) {
    // A hyphen stops the trimming, so a name with at least one replaced character never falls back
    // to "Audio". In ". \t ." the tab becomes a hyphen and the stops and spaces around it go,
    // leaving "-".
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        // Every unsafe character leaves its own hyphen; only a name of full stops and spaces is empty.
        {QStringLiteral("\\/:*?\"<>|"), QStringLiteral("---------")},
        {QStringLiteral(" *? "), QStringLiteral("--")},
        {QStringLiteral("\r\n"), QStringLiteral("-")},
        {QStringLiteral(". \t ."), QStringLiteral("-")},
        // Symbols with no Latin form become one hyphen per character, never an empty name.
        {QStringLiteral("\U0001F3B5\U0001F941"), QStringLiteral("--")},
        {QStringLiteral("Kick \U0001F941 01"), QStringLiteral("Kick - 01")},
        {QStringLiteral("\u2603"), QStringLiteral("-")},
        // Scripts without a Latin transform keep one hyphen per user-perceived character: a Tibetan
        // letter with its vowel sign is one character.
        {QStringLiteral("ⵜⴰⵎⴰⵣⵉⵖⵜ"), QStringLiteral("--------")},
        {QStringLiteral("Take ᏣᎳᎩ 2"), QStringLiteral("Take --- 2")},
        {QStringLiteral("བོད"), QStringLiteral("--")},
        {QStringLiteral("ᚠᚢᚦ.wav "), QStringLiteral("---.wav")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProToolsName::sanitized(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(ProToolsNameTest, FilenamesKeepTheirExtension) {
    // Only the last path component counts, and a trailing slash is ignored, so "a/b/" gives "b".
    // The name is split at its last full stop and the stem is cleaned alone: "..wav" has the stem
    // ".", which trims to nothing and becomes "Audio" before ".wav" returns. A leading stop with
    // nothing before it starts no extension, so ".hidden" is all stem. An empty extension, as in
    // "trailing.", is dropped with its stop.
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("Door: Slam.WAV"), QStringLiteral("Door- Slam.WAV")},
        {QStringLiteral("/Volumes/Library/Café/Crème.brûlée.wav"), QStringLiteral("Creme.brulee.wav")},
        {QStringLiteral("folder/Москва.aif"), QStringLiteral("Moskva.aif")},
        {QStringLiteral("no extension"), QStringLiteral("no extension")},
        {QStringLiteral("..wav"), QStringLiteral("Audio.wav")},
        {QStringLiteral("*.mp3"), QStringLiteral("-.mp3")},
        {QStringLiteral("trailing."), QStringLiteral("trailing")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral("a/b/"), QStringLiteral("b")},
        {QString(), QStringLiteral("Audio")},
    };
    for (const auto& c : cases) {
        // Unlike sanitized, which turns slashes into hyphens and keeps the folder names, this call
        // discards the folders.
        EXPECT_EQ(ProToolsName::sanitizedFilename(c.input), c.expected) << c.input.toStdString();
    }
}

}  // namespace
}  // namespace lumeret
