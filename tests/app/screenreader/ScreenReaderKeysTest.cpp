// The real program on a private X display while a screen reader runs: the registry of the display's
// accessibility bus hears every key first, and the toolkit hands each back to the program afterwards;
// what the screen reader does through the bus reaches the program as the user's own doing does.
#include "ScreenReaderProgram.h"

#include "app/AppState.h"
#include "catalogue/scan/LibraryIndexer.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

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

// The program over a catalogue of three sounds.
class ScreenReaderOverSounds : public ScreenReader {
protected:
    void SetUp() override {
        const fs::path sounds = folder / "Sounds";
        fs::create_directories(sounds);
        for (const char* name : {"door_slam.wav", "rain_loop.wav", "wind_gust.wav"}) {
            fixtures::WavBuilder()
                .format(fixtures::SampleFormat::int16, 1, 48000)
                .samples({fixtures::sine(4800, 48000, 440)})
                .write(sounds / name);
        }
        {
            const fs::path support = root / "Application Support";
            fs::create_directories(support);
            Database database(QString::fromStdString((support / AppState::databaseFileName.toStdString()).string()));
            LibraryIndexer indexer(database);
            const LibraryRoot library =
                LibraryStore(database).addLibrary(QStringLiteral("Sounds"), QString::fromStdString(sounds.string()), std::nullopt);
            bool scanned = false;
            indexer.scan(library, {}, [&](const auto&) { scanned = true; });
            ASSERT_TRUE(apptest::pumpUntil([&] { return scanned; }));
        }
        ScreenReader::SetUp();
    }
};

// As the selection moves through the list, each row the keys reach is what the screen reader hears
// take the focus, and it says it is selected.
TEST_F(ScreenReaderOverSounds, TheRowTheKeysReachIsFocusedAndSelected) {
    for (const char* key : {"Tab", "Tab", "Down", "Down", "Up"}) {
        xdotool({"key", key});
        QThread::msleep(700);
    }
    std::vector<apptest::StateChange> heard = accessibility.stateChangesHeard();
    std::vector<QString> focused;
    std::vector<QString> selected;
    for (const apptest::StateChange& change : heard) {
        if (!change.value) continue;
        const QString name = accessibility.name(change.object).value_or(QString());
        const QString role = accessibility.roleName(change.object);
        if (change.state == QStringLiteral("focused") && role.endsWith(QStringLiteral("row"))) focused.push_back(name);
        if (change.state == QStringLiteral("selected") && role.endsWith(QStringLiteral("row"))) selected.push_back(name);
    }
    quit();
    ASSERT_GE(focused.size(), 3u) << "the screen reader heard no row take the focus";
    const auto sound = [](const QString& name) { return name.section(u',', 0, 0); };
    for (const QString& name : focused) {
        EXPECT_TRUE(name.contains(QStringLiteral(", Duration: 0:00.100, "))) << name.toStdString();
    }
    const size_t last = focused.size() - 1;
    // Down, Down, Up: the third row the focus reached is the first again, the second another.
    EXPECT_EQ(sound(focused[last]), sound(focused[last - 2]));
    EXPECT_NE(sound(focused[last]), sound(focused[last - 1]));
    ASSERT_FALSE(selected.empty()) << "no row said it was selected";
    EXPECT_EQ(sound(selected.back()), sound(focused[last]));
}

// What the program says of itself is spoken wherever the keyboard is: the count a search ends with and
// the status line's messages show as notifications in status bars, as a screen reader hears them.
TEST_F(ScreenReaderOverSounds, TheCountAndTheStatusAreAnnounced) {
    xdotool({"type", "--delay", "50", "rain"});
    QThread::msleep(1500);
    for (const char* key : {"Tab", "Tab", "Down", "s"}) {
        xdotool({"key", key});
        QThread::msleep(700);
    }
    std::vector<QString> spoken;
    for (const apptest::StateChange& change : accessibility.stateChangesHeard()) {
        if (change.state != QStringLiteral("showing") || !change.value) continue;
        if (accessibility.roleName(change.object) != QStringLiteral("notification")) continue;
        spoken.push_back(accessibility.name(change.object).value_or(QString()));
    }
    xdotool({"key", "Escape"});
    QThread::msleep(300);
    quit();
    // Each notification is read after the keys: by then it holds the last text its bar announced.
    const auto heard = [&](const char* text) {
        return std::find(spoken.begin(), spoken.end(), QString::fromUtf8(text)) != spoken.end();
    };
    EXPECT_TRUE(heard("1 sounds")) << "the search's count was not announced";
    EXPECT_TRUE(heard("Pro Tools is not ready (PT-102)")) << "the status line's message was not announced";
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
