// The real program on a private X display while a screen reader runs: the registry of the display's
// accessibility bus hears every key first, and the toolkit hands each back to the program afterwards;
// what the screen reader does through the bus reaches the program as the user's own doing does.
#include "ScreenReaderProgram.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

namespace lumeret {
namespace {

TEST_F(ScreenReader, EachShortcutIsActedOnOnce) {
    // Tab past the search field, where letters type, and the scopes, to the list of sounds.
    for (const char* key : {"Tab", "Tab", "space", "f", "s"}) {
        xdotool({"key", key});
        QThread::msleep(700);
    }
    const int heard = accessibility.keyPressesHeard();
    quit();
    // The screen reader heard the keys, so the toolkit took its path through the registry.
    EXPECT_GE(heard, 4);

    std::map<QString, int> decided;
    std::map<QString, int> dispatched;
    for (const DiagnosticDetails& event : apptest::storedEvents(root)) {
        const QString action = event.value("shortcut_action");
        if (event.value("event") == QStringLiteral("shortcut_candidate")) {
            ++decided[action];
            EXPECT_EQ(event.value("focus_kind"), QStringLiteral("results")) << "the keys went elsewhere";
        }
        if (event.value("event") == QStringLiteral("shortcut_dispatch")) ++dispatched[action];
    }
    for (const char* action : {"playPause", "toggleFavorite", "spot"}) {
        EXPECT_EQ(decided[QString::fromLatin1(action)], 1) << action << " was decided that many times for one key";
        EXPECT_EQ(dispatched[QString::fromLatin1(action)], 1) << action << " was dispatched that many times for one key";
    }
}

// The screen reader's Toggle of the Autoplay box, through the bus: the program keeps the choice.
TEST_F(ScreenReader, AToggleThroughTheBusIsTheUsersChoice) {
    const std::optional<apptest::AccessibleObject> autoplay =
        accessibility.find(QStringLiteral("check box"), QStringLiteral("Autoplay"));
    ASSERT_TRUE(autoplay) << "no Autoplay check box on the bus";
    ASSERT_TRUE(accessibility.doAction(*autoplay, QStringLiteral("Toggle")));
    QThread::msleep(500);
    quit();
    QFile stored(QString::fromStdString((root / "Preferences" / "preferences.json").string()));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(stored.readAll()).object().value(QStringLiteral("Lumeret.Autoplay")).toBool(), true);
}

}  // namespace
}  // namespace lumeret
