/*
 * Pins down which command line starts REAPER. The first test runs a table in which each row puts
 * one stored value, or none, into its own Preferences object and compares the command read back
 * from it. The second test builds launchers directly from lists and checks where the script path
 * goes. In both, a command without a usable program falls back to plain reaper.
 */
#include "spot/reaper/ReaperLauncher.h"

#include "platform/Preferences.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumeret {
namespace {

TEST(ReaperLauncherTest, CommandComesFromThePreferenceOrTheDefault) {
    struct Case {
        std::string name;
        QVariant value;  // invalid: not set
        QStringList command;
    };
    // Text is one program path and is never split at spaces, so arguments need a list. A bad list
    // is dropped whole: an empty program followed by -x gives just reaper, and so does reaper
    // followed by the number 3.
    const std::vector<Case> cases = {
        {"unset", QVariant(), {"reaper"}},
        {"program", QStringLiteral("/opt/REAPER/reaper"), {"/opt/REAPER/reaper"}},
        {"program with arguments", QVariantList {QStringLiteral("reaper"), QStringLiteral("-nonewinst")},
         {"reaper", "-nonewinst"}},
        {"spaces stay in one argument", QStringLiteral("/opt/my reaper/reaper -x"), {"/opt/my reaper/reaper -x"}},
        {"empty text", QStringLiteral(""), {"reaper"}},
        {"empty list", QVariantList {}, {"reaper"}},
        {"empty program", QVariantList {QStringLiteral(""), QStringLiteral("-x")}, {"reaper"}},
        {"not texts", QVariantList {QStringLiteral("reaper"), QVariant::fromValue<qint64>(3)}, {"reaper"}},
        {"a number", QVariant::fromValue<qint64>(3), {"reaper"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences preferences {QString()};
        if (c.value.isValid()) preferences.set(ReaperLauncher::commandKey, c.value);
        EXPECT_EQ(ReaperLauncher::command(preferences), c.command);
    }
}

TEST(ReaperLauncherTest, TheScriptPathIsTheLastArgument) {
    EXPECT_EQ(ReaperLauncher(QStringList {"run", "-a"}).arguments("/s/script.lua"),
              (QStringList {"run", "-a", "/s/script.lua"}));
    // The fallback holds in the launcher as well, otherwise an empty list would leave the script
    // path in the program's place.
    EXPECT_EQ(ReaperLauncher(QStringList {}).arguments("/s.lua"), (QStringList {"reaper", "/s.lua"}));
}

}  // namespace
}  // namespace lumeret
