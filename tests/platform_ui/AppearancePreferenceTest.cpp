/*
 * Follows the appearance choice from its stored string to the theme's colours and the menu's check
 * marks. Setting a choice stores it, applies it to the theme and posts a notification; the system
 * choice leaves the application's appearance empty, so colours come from the desktop's scheme. The
 * theme and the desktop scheme are shared by the whole process, so the fixture puts them back
 * after each test.
 */
#include "platform/ui/AppearancePreference.h"

#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/ui/AppearanceMenuController.h"
#include "platform/ui/SystemAppearance.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

class AppearancePreferenceTest : public ::testing::Test {
protected:
    // Without this, a test that ends on the system choice would leave later ones following the
    // desktop.
    void TearDown() override {
        SystemAppearance::shared().setPortalColorSchemeForTesting(std::nullopt);
        Theme::setApplicationAppearance(Appearance::dark);
    }
    // gtest builds a new fixture for each test, so each one works on its own Preferences object.
    Preferences preferences{QString()};
};

TEST_F(AppearancePreferenceTest, StoredValuesReadWithDarkAsDefault) {
    struct Case {
        // nullopt means the key is absent, which is a different case from a stored empty text.
        std::optional<QVariant> stored;
        AppearancePreference::Value expected;
    };
    // Only the exact lowercase words count. "Light", an empty text and a number all read as dark,
    // just like a missing key.
    const Case cases[] = {
        {std::nullopt, AppearancePreference::dark},
        {QVariant(QStringLiteral("dark")), AppearancePreference::dark},
        {QVariant(QStringLiteral("light")), AppearancePreference::light},
        {QVariant(QStringLiteral("system")), AppearancePreference::system},
        {QVariant(QStringLiteral("Light")), AppearancePreference::dark},
        {QVariant(QStringLiteral("")), AppearancePreference::dark},
        {QVariant(qint64(1)), AppearancePreference::dark},
    };
    for (const Case& c : cases) {
        // The cases share one Preferences object, so the value of the case before has to go first.
        preferences.remove(AppearancePreference::key);
        if (c.stored) {
            preferences.set(AppearancePreference::key, *c.stored);
        }
        EXPECT_EQ(AppearancePreference::current(preferences), c.expected)
            << (c.stored ? c.stored->toString().toStdString() : "<missing>");
    }
}

TEST_F(AppearancePreferenceTest, SettingStoresAppliesAndPosts) {
    int posts = 0;
    // The observer captures the local counter by reference, so it must be removed before this test
    // returns.
    auto token = NotificationCenter::defaultCenter().addObserver(AppearancePreference::didChange,
                                                                 [&posts](const auto&) { ++posts; });
    AppearancePreference::setCurrent(AppearancePreference::light, preferences);
    EXPECT_EQ(preferences.string(AppearancePreference::key), QStringLiteral("light"));
    EXPECT_EQ(Theme::applicationAppearance(), Appearance::light);
    // Read straight after the call, so the notification has to arrive before setCurrent returns.
    EXPECT_EQ(posts, 1);

    // Match System clears the application's appearance; tokens follow the desktop.
    AppearancePreference::setCurrent(AppearancePreference::system, preferences);
    EXPECT_EQ(preferences.string(AppearancePreference::key), QStringLiteral("system"));
    EXPECT_EQ(Theme::applicationAppearance(), std::nullopt);
    // In the desktop portal's setting 2 asks for light and 1 for dark, hence near-black text first
    // and pale text after.
    SystemAppearance::shared().setPortalColorSchemeForTesting(2u);
    EXPECT_EQ(Theme::resolvedColor(Theme::text()).rgb(), QColor(0x05, 0x05, 0x05).rgb());
    SystemAppearance::shared().setPortalColorSchemeForTesting(1u);
    EXPECT_EQ(Theme::resolvedColor(Theme::text()).rgb(), QColor(0xF3, 0xF0, 0xE7).rgb());

    AppearancePreference::setCurrent(AppearancePreference::dark, preferences);
    EXPECT_EQ(Theme::applicationAppearance(), Appearance::dark);
    // One post for each of the three setCurrent calls; the two desktop scheme changes in between
    // add none.
    EXPECT_EQ(posts, 3);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(AppearancePreferenceTest, MenuOffersTheThreeChoicesAndChecksTheStoredOne) {
    AppearanceMenuController controller(preferences);
    QWidget owner;
    QAction* item = controller.makeMenuItem(&owner);
    ASSERT_NE(item->menu(), nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("Appearance"));
    const QList<QAction*> items = item->menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Dark"));
    EXPECT_EQ(items[1]->text(), QStringLiteral("Light"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("Match System"));
    // The action's data carries the raw value of the choice.
    EXPECT_EQ(items[2]->data().toString(), QStringLiteral("system"));
    // Fresh preferences: dark is on.
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[1]->isChecked());

    // Triggering the action must store the choice, apply it and move the check mark, all before
    // trigger returns.
    items[2]->trigger();
    EXPECT_EQ(AppearancePreference::current(preferences), AppearancePreference::system);
    EXPECT_EQ(Theme::applicationAppearance(), std::nullopt);
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_TRUE(items[2]->isChecked());
    // Choosing the item that is already on keeps it on.
    items[2]->trigger();
    EXPECT_TRUE(items[2]->isChecked());

    // An item without a raw value changes nothing.
    QAction stray(QStringLiteral("Other"));
    // Called directly because this action is in no menu. An unknown stored value reads as dark,
    // but an action without data must leave the present choice alone.
    controller.choose(&stray);
    EXPECT_EQ(AppearancePreference::current(preferences), AppearancePreference::system);
    EXPECT_TRUE(controller.validateMenuItem(&stray));
}

}  // namespace
}  // namespace lumeret
