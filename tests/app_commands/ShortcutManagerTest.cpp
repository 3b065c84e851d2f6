/*
 * Checks how user overrides are loaded, resolved, saved and searched for conflicts. Each test
 * builds a manager on its own preferences, and since the manager reads them in its constructor, a
 * stored value has to be in place before that. Overrides are then changed directly in the public
 * map, and save() writes them and tells the listeners. The tests compare raw stored bytes, because
 * loading must leave the user's value as it was except where a retired binding is dropped.
 */
#include "app/commands/ShortcutManager.h"

#include "platform/Preferences.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace lumeret {
namespace {

const QString key = ShortcutManager::defaultsKey;

// An absent entry and an empty one both come out as an empty array, so a test for absence has to
// ask preferences.object() itself.
QByteArray storedBytes(const Preferences& preferences) {
    const auto value = preferences.object(key);
    return value ? value->toByteArray() : QByteArray();
}

TEST(ShortcutManager, NothingStoredGivesDefaultsAndWritesNothing) {
    Preferences preferences{QString()};
    ShortcutManager manager(preferences);
    EXPECT_TRUE(manager.overrides.empty());
    for (LumeretCommand command : allCommands()) {
        EXPECT_EQ(manager.binding(command), defaultBinding(command));
    }
    EXPECT_FALSE(preferences.object(key));
}

TEST(ShortcutManager, SaveWritesOnlyOverridesInCommandOrder) {
    Preferences preferences{QString()};
    ShortcutManager manager(preferences);
    int changes = 0;
    manager.onChange = [&] { ++changes; };
    QSignalSpy menus(&manager, &ShortcutManager::bindingsChanged);
    // Set in the reverse of the expected order: addLibrary comes first in the bytes all the same.
    // Its modifiers are 0x100000 + 0x20000 = 1179648.
    manager.overrides[LumeretCommand::spot] = {"g", 0};
    manager.overrides[LumeretCommand::addLibrary] = {"l", KeyBinding::commandFlag | KeyBinding::shiftFlag};
    manager.save();
    EXPECT_EQ(storedBytes(preferences),
              QByteArray(R"({"addLibrary":{"key":"l","modifierRawValue":1179648},"spot":{"key":"g","modifierRawValue":0}})"));
    // Two overrides were changed, but one save() gives one call and one signal.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(menus.count(), 1);
    // Menus show the user's binding.
    EXPECT_EQ(manager.keySequence(LumeretCommand::spot), QKeySequence(Qt::Key_G));
    EXPECT_EQ(manager.keySequence(LumeretCommand::addLibrary), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    EXPECT_EQ(manager.keySequence(LumeretCommand::pinSound), QKeySequence(Qt::CTRL | Qt::Key_P));

    ShortcutManager reloaded(preferences);
    EXPECT_EQ(reloaded.binding(LumeretCommand::spot), (KeyBinding{"g", 0}));
    EXPECT_EQ(reloaded.overrides.size(), 2u);

    manager.overrides.clear();
    manager.save();
    // With no override left the entry becomes an empty object; it is not removed.
    EXPECT_EQ(storedBytes(preferences), QByteArray("{}"));
}

struct LoadCase {
    const char* name;
    QByteArray stored;
    std::map<LumeretCommand, KeyBinding> expected;
    bool rewritten;  // the stored value no longer holds what was read
};

class ShortcutManagerLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(ShortcutManagerLoad, KeepsWhatIsUsableAndLeavesTheRestAlone) {
    const LoadCase& c = GetParam();
    Preferences preferences{QString()};
    preferences.set(key, c.stored);
    ShortcutManager manager(preferences);
    EXPECT_EQ(manager.overrides, c.expected);
    for (LumeretCommand command : allCommands()) {
        // A command whose stored binding was refused falls back to its default, the same as one
        // never stored.
        if (!c.expected.count(command)) {
            EXPECT_EQ(manager.binding(command), defaultBinding(command));
        }
    }
    if (c.rewritten) {
        EXPECT_EQ(storedBytes(preferences), ShortcutManager::encode(c.expected));
    } else {
        EXPECT_EQ(storedBytes(preferences), c.stored);
    }
}

const QString up(QChar(0xF700));

// One member that is no binding, such as one without modifiers, discards the whole value, while an
// unknown command costs only its own entry. Reserved arrows and keys nothing produces are left out
// too. None of these touches the stored bytes. The retired cases do: toggleFavorite on d with
// 1048576 and spotFillSelection on s with 262144 are dropped and the rest is written back. That
// match is exact, so the same keys with the bit 0x10000 added, 1114112 and 327680, stay as
// overrides.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutManagerLoad,
    testing::Values(
        LoadCase{"corrupt", "{\"spot\":{\"key\":\"g\",", {}, false},
        LoadCase{"notAnObject", "[1,2]", {}, false},
        LoadCase{"memberNotABinding", R"({"spot":{"key":"g","modifierRawValue":0},"pinSound":{"key":"x"}})", {}, false},
        LoadCase{"negativeModifiers", R"({"spot":{"key":"g","modifierRawValue":-1}})", {}, false},
        LoadCase{"unknownCommand", R"({"Spot":{"key":"g","modifierRawValue":0},"spot":{"key":"h","modifierRawValue":0}})",
                 {{LumeretCommand::spot, {"h", 0}}}, false},
        LoadCase{"arrowsReserved",
                 R"({"spot":{"key":"\uf700","modifierRawValue":0},"revealFile":{"key":"\uf701","modifierRawValue":1048576}})",
                 {}, false},
        LoadCase{"unproducibleKey",
                 R"({"spot":{"key":"","modifierRawValue":0},"revealFile":{"key":"xy","modifierRawValue":0},"prepareDrag":{"key":"\uf8ff","modifierRawValue":0}})",
                 {}, false},
        LoadCase{"retiredFavorite", R"({"toggleFavorite":{"key":"d","modifierRawValue":1048576},"spot":{"key":"g","modifierRawValue":0}})",
                 {{LumeretCommand::spot, {"g", 0}}}, true},
        LoadCase{"retiredFillSelection", R"({"spotFillSelection":{"key":"s","modifierRawValue":262144}})", {}, true},
        LoadCase{"sameKeysOtherModifiersStay",
                 R"({"toggleFavorite":{"key":"d","modifierRawValue":1114112},"spotFillSelection":{"key":"s","modifierRawValue":327680}})",
                 {{LumeretCommand::toggleFavorite, {"d", 0x110000}}, {LumeretCommand::spotFillSelection, {"s", 0x50000}}},
                 false}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(ShortcutManager, ResolvedBindingDropsExtraBitsAndCase) {
    Preferences preferences{QString()};
    preferences.set(key, QByteArray(R"({"spot":{"key":"G","modifierRawValue":1114112}})"));  // command + caps lock
    ShortcutManager manager(preferences);
    // The extra bit goes when the binding is resolved, not when it is loaded: 0x110000 becomes
    // 0x100000, and G becomes g.
    EXPECT_EQ(manager.binding(LumeretCommand::spot), (KeyBinding{"g", KeyBinding::commandFlag}));
    EXPECT_EQ(manager.keySequence(LumeretCommand::spot), QKeySequence(Qt::CTRL | Qt::Key_G));
}

TEST(ShortcutManager, BadStoredValueSurvivesUntilTheUserChangesABinding) {
    Preferences preferences{QString()};
    const QByteArray corrupt("not json at all");
    preferences.set(key, corrupt);
    ShortcutManager manager(preferences);
    // A second load shows that reading a bad value, even repeatedly, does not repair or clear it.
    // The save() below replaces it, and then as a whole.
    ShortcutManager again(preferences);
    EXPECT_EQ(storedBytes(preferences), corrupt);
    manager.overrides[LumeretCommand::revealFile] = {"e", 0};
    manager.save();
    EXPECT_EQ(storedBytes(preferences), QByteArray(R"({"revealFile":{"key":"e","modifierRawValue":0}})"));
}

TEST(ShortcutManager, ConflictSkipsTheExcludedCommandAndReportsTheLowest) {
    Preferences preferences{QString()};
    ShortcutManager manager(preferences);
    const KeyBinding k = defaultBinding(LumeretCommand::shortcuts);
    EXPECT_EQ(manager.conflict(k, LumeretCommand::addLibrary), LumeretCommand::shortcuts);
    EXPECT_FALSE(manager.conflict(k, LumeretCommand::shortcuts));
    // Now revealFile and spot both answer to s. The search goes in command order, so revealFile is
    // reported first, and spot when revealFile is the excluded command.
    manager.overrides[LumeretCommand::revealFile] = {"s", 0};
    EXPECT_EQ(manager.conflict({"s", 0}, LumeretCommand::prepareDrag), LumeretCommand::revealFile);
    EXPECT_EQ(manager.conflict({"s", 0}, LumeretCommand::revealFile), LumeretCommand::spot);
    // Compared as passed: neither case nor modifier bits are normalised.
    EXPECT_FALSE(manager.conflict({"S", 0}, LumeretCommand::addLibrary));
    EXPECT_FALSE(manager.conflict({"s", 0x10000}, LumeretCommand::addLibrary));
}

}  // namespace
}  // namespace lumeret
