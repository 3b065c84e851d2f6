/*
 * Checks how paths from exchange files are cleaned up and compared, purely as text: the examples
 * need not exist on disk. Normalizing drops surplus slashes or refuses the path, and containment
 * decides whether one path lies below another.
 */
#include "ExchangeFixtures.h"

#include "catalogue/exchange/ImportedPath.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// The root stays "/" although trailing slashes are removed elsewhere. Letter case is kept, and
// "...wav" is an ordinary name, since only the whole components "." and ".." are special.
TEST(ImportedPathTest, NormalizesAbsolutePaths) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"/a//b/", "/a/b"},
        {"/a/b", "/a/b"},
        {"/", "/"},
        {"//", "/"},
        {"/Sounds//a.wav", "/Sounds/a.wav"},
        {"/Sounds/", "/Sounds"},
        {"/Volumes/FX/Baño 'alt'.wav", "/Volumes/FX/Baño 'alt'.wav"},
        {"/Case/KEPT/...wav", "/Case/KEPT/...wav"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(ImportedPath::normalized(QString::fromUtf8(item.input)), QString::fromUtf8(item.expected)) << item.input;
    }
}

TEST(ImportedPathTest, RefusesRelativeTraversalAndNul) {
    // C functions would stop at the zero character and see just "/Vol", a different path from the
    // one that was checked.
    const QString withNul = QStringLiteral("/Vol") + QChar(u'\0') + QStringLiteral("mes/a");
    for (const QString& input : {QStringLiteral("a/b"), QStringLiteral("../private.wav"), QStringLiteral("/a/./b"),
                                 QStringLiteral("/a/../b"), QStringLiteral("/Volumes/FX/.."), QStringLiteral(""),
                                 QStringLiteral("/a/b/."), withNul}) {
        expectFailure([&] { ImportedPath::normalized(input); }, "invalid_path", "exchange", {});
    }
}

// "/Volumes/FX-other/a.wav" starts with the text "/Volumes/FX" but lies in another folder, so a
// plain prefix test would be wrong. A root is not inside itself, and "/" needs care because it
// already ends in the separator.
TEST(ImportedPathTest, ContainmentComparesComponents) {
    const struct {
        const char* path;
        const char* root;
        bool inside;
    } cases[] = {
        {"/Volumes/FX/a.wav", "/Volumes/FX", true},
        {"/Volumes/FX-other/a.wav", "/Volumes/FX", false},
        {"/Volumes/FX", "/Volumes/FX", false},
        {"/Volumes/FX/Baño 'alt'.wav", "/Volumes/FX", true},
        {"/a.wav", "/", true},
        {"/", "/", false},
        {"/SoundsX/a.wav", "/Sounds", false},
        {"/Other/a.wav", "/Sounds", false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(ImportedPath::isPath(QString::fromUtf8(item.path), QString::fromUtf8(item.root)), item.inside)
            << item.path << " in " << item.root;
    }
}

}  // namespace
}  // namespace lumeret
