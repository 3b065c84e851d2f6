// The window's name prompts, shown for real and answered from the keyboard: typing replaces the
// proposed name and Return stores what was typed.
#include "../MainWindowTestSupport.h"
#include "../WindowTestEnvironment.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "fixtures/TempDir.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/lists/FavoriteListsController.h"
#include "platform/ui/AlertPresenter.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using mainwindowtest::pumpUntil;

// What a person sees and does once a prompt is up: what has the focus, what is selected there; then
// the text is typed key by key into the prompt's window and Return pressed.
struct Typing {
    // Stays empty when the prompt never became active or the focus was not in a line edit, so the
    // comparison with the expected field name fails.
    QString focused;
    QString selected;
    bool closedByReturn = false;
};

// Must be called before the command that opens the prompt, because the zero timer fires from the
// event loop that runs while the prompt waits. The callback writes through the reference, so
// `seen` has to outlive it; the text is copied.
void typeIntoNextPrompt(const QString& text, Typing& seen) {
    QTimer::singleShot(0, [text, &seen] {
        // Becomes null by itself if the prompt is deleted while events are pumped, which the
        // checks after Return rely on.
        QPointer<QWidget> prompt;
        if (!pumpUntil([&] {
                prompt = QApplication::activeModalWidget();
                return prompt && prompt->isActiveWindow();
            }, 5000)) {
            return;
        }
        // Focus and selection are read before the first key, since typing replaces the selection.
        if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
            seen.focused = field->objectName();
            seen.selected = field->selectedText();
        }
        QWindow* window = prompt->windowHandle();
        // Sent as text without a key code, so scripts that no Qt key stands for can be typed too.
        // Each step is one UTF-16 unit, enough for the words used here.
        for (const QChar character : text) {
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(character), Qt::NoModifier);
        }
        QTest::keyClick(window, Qt::Key_Return);
        // A prompt that was deleted counts as closed just like one that was hidden.
        seen.closedByReturn = pumpUntil([&] { return !prompt || !prompt->isVisible(); }, 2000);
        // Never leave a test waiting on a prompt nobody answers.
        if (!seen.closedByReturn && prompt) prompt->close();
    });
}

class NamePromptTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"name-prompt"};
    std::unique_ptr<mainwindowtest::WindowTestEnvironment> environment;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowShell> window;

    void SetUp() override {
        // Built in the order environment, state, window, since the window is constructed on the
        // state.
        environment = std::make_unique<mainwindowtest::WindowTestEnvironment>(dir / "root");
        fs::create_directories(dir / "Rain");
        state = std::make_unique<AppState>();
        window = std::make_unique<MainWindowShell>(*state);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        controller().addLibraryURLs({QString::fromStdString((dir / "Rain").string())}, std::nullopt);
        // Waits for the library to be listed and the controller to be idle, so no import is still
        // running when the first prompt opens.
        ASSERT_TRUE(pumpUntil([&] { return state->libraries.size() == 1 && !controller().isBusyForUpdate(); }));
        // The real prompts from here on.
        AlertPresenter::setShared(nullptr);
    }

    void TearDown() override {
        // Takes things down in the reverse order of SetUp, the window before the state it was
        // built on.
        window.reset();
        state.reset();
        environment.reset();
    }

    // Valid from SetUp until TearDown resets the window.
    MainWindowController& controller() { return window->controller(); }
    // Reads the state anew at each call, so a polling caller sees a name as soon as it is stored.
    QStringList groupNames() {
        QStringList names;
        for (const LibraryGroup& group : state->libraryGroups) names << group.name;
        return names;
    }
    QStringList listNames() {
        QStringList names;
        for (const FavoriteList& list : state->favoriteLists) names << list.name;
        return names;
    }
};

// New Library Group…, New List…, and Rename… of groups, libraries and lists, in several scripts.
TEST_F(NamePromptTest, TypingReplacesTheProposedNameAndReturnStoresIt) {
    struct Case {
        const char* command;
        std::function<void()> run;
        QString proposed;
        QString typed;
        std::function<QStringList()> stored;
    };
    // The order matters: the group stored as "Weather" is the name proposed by the next case, and
    // the new list's name is proposed by the last one. The lambdas call front() when they run, by
    // which time the earlier cases have created the entries.
    const std::vector<Case> cases{
        {"New Library Group…", [&] { controller().createLibraryGroup(); }, "New Group", "Weather",
         [&] { return groupNames(); }},
        {"Rename… a group", [&] { controller().renameLibraryGroup(state->libraryGroups.front()); }, "Weather",
         QString::fromUtf8("מזג אוויר"), [&] { return groupNames(); }},
        {"Rename… a library", [&] { controller().renameLibrary(state->libraries.front()); }, "Rain",
         QString::fromUtf8("مطر"), [&] {
             QStringList names;
             for (const LibraryRoot& library : state->libraries) names << library.name;
             return names;
         }},
        {"New List…", [&] { controller().favoriteLists()->createList(); }, "New List", QString::fromUtf8("雨の音"),
         [&] { return listNames(); }},
        {"Rename Current List…", [&] { controller().favoriteLists()->renameList(); }, QString::fromUtf8("雨の音"),
         "Drums", [&] { return listNames(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Typing seen;
        typeIntoNextPrompt(c.typed, seen);
        // The prompt must be answered by the time this returns, because the checks on `seen`
        // follow directly.
        c.run();
        EXPECT_EQ(seen.focused, QStringLiteral("namePromptField"));
        EXPECT_EQ(seen.selected, c.proposed);
        EXPECT_TRUE(seen.closedByReturn);
        // Storing may finish after the prompt has closed, so the names are polled, waiting for the
        // catalogue at each try.
        EXPECT_TRUE(pumpUntil([&] {
            controller().waitForCatalogue();
            return c.stored().contains(c.typed);
        }, 5000)) << c.stored().join(", ").toStdString();
        // For a rename this shows that the old name is gone; for a new entry, that the default
        // name was not stored.
        EXPECT_FALSE(c.stored().contains(c.proposed));
    }
}

}  // namespace
}  // namespace lumeret
