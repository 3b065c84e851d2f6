// The real program as a screen reader reads it over the accessibility bus: what each window is, what
// each control is called and holds in the units it shows, and where the focus is.
#include "ScreenReaderProgram.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"

#include <QElapsedTimer>

#include <functional>

namespace lumeret {
namespace {

using namespace std::chrono_literals;

// Polls the bus until the condition holds, as a reader waits for a window to open.
bool eventually(const std::function<bool()>& condition, int milliseconds = 10000) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > milliseconds) return false;
        QThread::msleep(100);
    }
    return true;
}

class ScreenReaderReading : public ScreenReader {
protected:
    // The names of the elements that have the state, each with its role.
    QStringList namesWith(const QString& state) {
        QStringList names;
        for (const apptest::AccessibleObject& object : accessibility.withState(state)) {
            names << accessibility.roleName(object) + QStringLiteral(": ") + accessibility.name(object).value_or(QString());
        }
        return names;
    }
};

TEST_F(ScreenReaderReading, WindowsReadAsDialogsByTheirTitles) {
    const struct {
        const char* item;
        const char* title;
    } windows[] = {{"About Lumeret", "About Lumeret"},
                   {"Settings…", "Settings"},
                   {"Keyboard Shortcuts…", "Keyboard Shortcuts"},
                   {"Columns…", "Columns"},
                   {"Diagnostic for Support…", "Lumeret — SY-900"}};
    for (const auto& window : windows) {
        const auto item = accessibility.find(QStringLiteral("menu item"), QString::fromUtf8(window.item));
        ASSERT_TRUE(item) << "no menu item " << window.item;
        ASSERT_TRUE(accessibility.doAction(*item, QStringLiteral("Press"))) << window.item;
        EXPECT_TRUE(eventually([&] {
            return accessibility.find(QStringLiteral("dialog"), QString::fromUtf8(window.title)).has_value();
        })) << window.title << " is not read as a dialog by its title";
    }
    quit();
}

TEST_F(ScreenReaderReading, ControlsReadByNameInTheUnitsTheyShow) {
    const struct {
        const char* role;
        const char* name;
    } named[] = {{"text", "Search"}, {"push button", "Clear search"}, {"tree", "Libraries"}, {"panel", "Search scope"}};
    for (const auto& control : named) {
        EXPECT_TRUE(accessibility.find(QString::fromLatin1(control.role), QString::fromLatin1(control.name)))
            << "no " << control.role << " named " << control.name;
    }
    if (const auto scopes = accessibility.find(QStringLiteral("panel"), QStringLiteral("Search scope"))) {
        const auto segments = accessibility.childrenOf(*scopes);
        ASSERT_EQ(segments.size(), 3u);
        EXPECT_EQ(accessibility.name(segments[0]), QStringLiteral("All Sounds"));
    }

    const struct {
        const char* name;
        double value, minimum, maximum;
        const char* shown;
    } sliders[] = {{"Gain", -12, -30, 6, "-12.0 dB"},
                   {"Pitch", 0, -12, 12, "0 st"},
                   {"Vertical waveform zoom", 1, 0.5, 4, "1.00x"}};
    for (const auto& slider : sliders) {
        const auto found = accessibility.find(QStringLiteral("slider"), QString::fromLatin1(slider.name));
        ASSERT_TRUE(found) << "no slider named " << slider.name;
        EXPECT_NEAR(accessibility.value(*found).value_or(-99), slider.value, 1e-6) << slider.name;
        EXPECT_NEAR(accessibility.value(*found, QStringLiteral("MinimumValue")).value_or(-99), slider.minimum, 1e-6);
        EXPECT_NEAR(accessibility.value(*found, QStringLiteral("MaximumValue")).value_or(-99), slider.maximum, 1e-6);
        EXPECT_EQ(accessibility.description(*found), QString::fromLatin1(slider.shown)) << slider.name;
    }
    // A pitch the reader sets is the user's: the panel's label shows it, and the slider reads it back.
    const auto pitch = accessibility.find(QStringLiteral("slider"), QStringLiteral("Pitch"));
    ASSERT_TRUE(pitch);
    ASSERT_TRUE(accessibility.setValue(*pitch, 1.5));
    EXPECT_TRUE(eventually([&] { return accessibility.find(QStringLiteral("label"), QStringLiteral("+1.5 st")).has_value(); }));
    EXPECT_EQ(accessibility.description(*pitch), QStringLiteral("+1.5 st"));

    xdotool({"key", "ctrl+comma"});
    ASSERT_TRUE(eventually([&] { return accessibility.find(QStringLiteral("dialog"), QStringLiteral("Settings")).has_value(); }));
    const auto sensitivity = accessibility.find(QStringLiteral("slider"), QStringLiteral("Results scroll sensitivity"));
    ASSERT_TRUE(sensitivity);
    EXPECT_NEAR(accessibility.value(*sensitivity).value_or(0), 1.8, 1e-6);
    EXPECT_EQ(accessibility.description(*sensitivity), QStringLiteral("1.8x"));
    // Each speaker box is read with the slot it sets; by default each speaker stands in one slot.
    const auto layoutTab = accessibility.find(QStringLiteral("check box"), QStringLiteral("Track layout"));
    ASSERT_TRUE(layoutTab);
    ASSERT_TRUE(accessibility.doAction(*layoutTab, QStringLiteral("Toggle")));
    const struct {
        const char* speaker;
        const char* slot;
    } boxes[] = {{"L", "Stereo 1 · left"}, {"R", "Stereo 1 · right"}, {"Ls", "Stereo 2 · left"},
                 {"Rs", "Stereo 2 · right"}, {"C", "Mono"}};
    for (const auto& slot : boxes) {
        std::optional<apptest::AccessibleObject> box;
        ASSERT_TRUE(eventually([&] {
            return (box = accessibility.find(QStringLiteral("combo box"), QString::fromLatin1(slot.speaker))).has_value();
        })) << "no speaker box " << slot.speaker;
        const auto labels = accessibility.labelledBy(*box);
        ASSERT_EQ(labels.size(), 1u) << slot.speaker;
        EXPECT_EQ(accessibility.name(labels[0]), QString::fromUtf8(slot.slot)) << slot.speaker;
    }
    quit();
}

// The sidebar's current row says it is focused only while the sidebar has the focus, and takes the
// focus when the keyboard comes into the sidebar.
TEST_F(ScreenReaderReading, OneFocusAtATimeInTheSidebar) {
    const auto all = accessibility.find(QStringLiteral("tree item"), QStringLiteral("All Libraries"));
    ASSERT_TRUE(all);
    ASSERT_TRUE(accessibility.watchFocus());
    EXPECT_FALSE(accessibility.hasState(*all, QStringLiteral("focused")))
        << namesWith(QStringLiteral("focused")).join(QStringLiteral(", ")).toStdString();
    // Back from the search field, where the window opens, past the sidebar's buttons into its outline:
    // its row takes the focus, and nothing else in the sidebar says it has it.
    bool reached = false;
    for (int presses = 0; presses < 6 && !reached; ++presses) {
        xdotool({"key", "shift+Tab"});
        QThread::msleep(300);
        const QStringList focused = namesWith(QStringLiteral("focused"));
        reached = focused.contains(QStringLiteral("tree item: All Libraries"));
        if (!reached) {
            EXPECT_FALSE(focused.filter(QStringLiteral("tree")).size()) << focused.join(QStringLiteral(", ")).toStdString();
        }
    }
    EXPECT_TRUE(reached) << namesWith(QStringLiteral("focused")).join(QStringLiteral(", ")).toStdString();
    // The last the reader heard take the focus is the row, after the outline it is in.
    const auto heard = accessibility.lastFocused();
    ASSERT_TRUE(heard) << "no focus event";
    EXPECT_EQ(accessibility.roleName(*heard) + QStringLiteral(": ") + accessibility.name(*heard).value_or(QString()),
              QStringLiteral("tree item: All Libraries"));
    xdotool({"key", "Tab"});
    EXPECT_TRUE(eventually([&] { return !accessibility.hasState(*all, QStringLiteral("focused")); }))
        << namesWith(QStringLiteral("focused")).join(QStringLiteral(", ")).toStdString();
    quit();
}

// A stereo sound in a library the user adds, auditioned: its channels read as a tab list.
class ScreenReaderWithASound : public ScreenReaderReading {
protected:
    ScreenReaderWithASound() {
        std::filesystem::create_directories(sounds);
        fixtures::WavBuilder()
            .format(fixtures::SampleFormat::int16, 2, 48000)
            .samples({fixtures::sine(4800, 48000, 220, 0.5), fixtures::sine(4800, 48000, 330, 0.5)})
            .write(sounds / "Tone.wav");
    }

    // File ▸ Add Library… by its key, the folder typed into the panel; true once its sound is listed.
    bool addLibrary() {
        const auto shown = [&] {
            return xdotool({"search", "--onlyvisible", "--pid", QString::number(program->pid())})
                .split(u'\n', Qt::SkipEmptyParts);
        };
        const QString main = xdotool({"getwindowfocus"});
        xdotool({"key", "ctrl+i"});
        QString panel;
        const bool opened = eventually([&] {
            for (const QString& window : shown()) {
                if (window != main) panel = window;
            }
            return !panel.isEmpty();
        });
        if (!opened) return false;
        // Without a window manager the keyboard goes to the window given it.
        xdotool({"windowfocus", "--sync", panel});
        QThread::msleep(300);
        xdotool({"type", "--delay", "20", QString::fromStdString(sounds.string())});
        QThread::msleep(300);
        xdotool({"key", "Return"});
        // The list of completions can take the first Return; the next one accepts the panel.
        if (!eventually([&] { return !shown().contains(panel); }, 3000)) xdotool({"key", "Return"});
        xdotool({"windowfocus", "--sync", main});
        return eventually([&] { return row().has_value(); }, 20000);
    }

    // The sound's row in the results list.
    std::optional<apptest::AccessibleObject> row() {
        const auto list = accessibility.find(QStringLiteral("list"), QStringLiteral("Search results"));
        if (!list) return std::nullopt;
        for (const apptest::AccessibleObject& child : accessibility.childrenOf(*list)) {
            if (accessibility.name(child).value_or(QString()).startsWith(QStringLiteral("Tone.wav"))) return child;
        }
        return std::nullopt;
    }

    // Each tab as "name", "+" when selected, "^" when focused.
    QString tabs(const apptest::AccessibleObject& list) {
        QStringList read;
        for (const apptest::AccessibleObject& tab : accessibility.childrenOf(list)) {
            read << accessibility.roleName(tab) + QStringLiteral(" ") + accessibility.name(tab).value_or(QString()) +
                        (accessibility.hasState(tab, QStringLiteral("selected")) ? "+" : "") +
                        (accessibility.hasState(tab, QStringLiteral("focused")) ? "^" : "");
        }
        return read.join(QStringLiteral(", "));
    }

    const std::filesystem::path sounds = folder / "Sounds";
};

TEST_F(ScreenReaderWithASound, TheChannelTabsAreATabList) {
    ASSERT_TRUE(addLibrary()) << "the library's sound was never listed";
    ASSERT_TRUE(accessibility.doAction(*row(), QStringLiteral("Press")));
    std::optional<apptest::AccessibleObject> list;
    ASSERT_TRUE(eventually([&] {
        list = accessibility.find(QStringLiteral("page tab list"), QStringLiteral("Channels"));
        return list && accessibility.childrenOf(*list).size() == 2;
    })) << "no tab list of two channels";
    EXPECT_EQ(tabs(*list), QStringLiteral("page tab L+, page tab R+"));
    // Pressed by the reader, a tab is clicked: only its channel is chosen.
    ASSERT_TRUE(accessibility.doAction(accessibility.childrenOf(*list)[1], QStringLiteral("Press")));
    EXPECT_TRUE(eventually([&] { return tabs(*list) == QStringLiteral("page tab L, page tab R+"); })) << tabs(*list).toStdString();
    // The keyboard in the row: the tab it is on has the focus, and Left moves it there and chooses it.
    ASSERT_TRUE(accessibility.watchFocus());
    ASSERT_TRUE(accessibility.grabFocus(*list));
    EXPECT_TRUE(eventually([&] { return tabs(*list) == QStringLiteral("page tab L, page tab R+^"); })) << tabs(*list).toStdString();
    xdotool({"key", "Left"});
    EXPECT_TRUE(eventually([&] { return tabs(*list) == QStringLiteral("page tab L+^, page tab R"); })) << tabs(*list).toStdString();
    // And the reader heard the focus move onto that tab.
    const auto heard = accessibility.lastFocused();
    ASSERT_TRUE(heard) << "no focus event";
    EXPECT_EQ(accessibility.roleName(*heard) + QStringLiteral(" ") + accessibility.name(*heard).value_or(QString()),
              QStringLiteral("page tab L"));
    quit();
}

// Spot with no Pro Tools running: the error window is an alert, read by its message, on its default button.
TEST_F(ScreenReaderWithASound, AnErrorIsAnAlertReadByItsMessageOnItsDefaultButton) {
    ASSERT_TRUE(addLibrary()) << "the library's sound was never listed";
    ASSERT_TRUE(accessibility.doAction(*row(), QStringLiteral("Press")));
    const auto spot = accessibility.find(QStringLiteral("menu item"), QStringLiteral("Spot to Current Track"));
    ASSERT_TRUE(spot);
    ASSERT_TRUE(accessibility.doAction(*spot, QStringLiteral("Press")));
    std::optional<apptest::AccessibleObject> alert;
    ASSERT_TRUE(eventually([&] { return (alert = accessibility.window(QStringLiteral("alert message"))).has_value(); }))
        << "no alert opened";
    EXPECT_EQ(accessibility.name(*alert), QStringLiteral("Lumeret — PT-102"));
    EXPECT_TRUE(accessibility.description(*alert).value_or(QString()).startsWith(QStringLiteral("Pro Tools is not ready. ")))
        << accessibility.description(*alert).value_or(QStringLiteral("(none)")).toStdString();
    EXPECT_TRUE(eventually([&] { return namesWith(QStringLiteral("focused")).contains(QStringLiteral("push button: Close")); }))
        << namesWith(QStringLiteral("focused")).join(QStringLiteral(", ")).toStdString();
    quit();
}

}  // namespace
}  // namespace lumeret
