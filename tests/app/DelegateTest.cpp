// The delegate's launch and quit rules that need no second process.
#include "InProcessProgram.h"
#include "fixtures/Snapshots.h"
#include "AppTestSupport.h"

#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "catalogue/migration/LegacyMigration.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/frame/WindowFrameKeeper.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/ApplicationServices.h"
#include "platform/Preferences.h"
#include "platform/StartupTrace.h"
#include "platform/ui/AlertPresenter.h"
#include "spot/SpotCancellation.h"
#include "support/view/ErrorPanelController.h"
#include "transfer/render/TransferRenderer.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include <sqlite3.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using DelegateTest = apptest::InProcessProgramTest;

// Quits the same delegate twice, first with the list's answer set to stay, then with it set to
// leave, and tells from the trace and the render folder how far each quit went.
TEST_F(DelegateTest, QuitVetoedByTheOpenListRunsNoShutdownStep) {
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(delegate.windowController());
    // Stands in for the question about the open list; false means that the user chose to stay.
    delegate.windowController()->confirmLeavingFavoriteListHook = [] { return false; };
    // The folder serves as evidence: it exists while the program runs and is gone after the
    // shutdown steps, so its presence after the vetoed quit shows that the cache was not cleared.
    const auto renderFolder = delegate.state()->transferRenderer().directory();
    ASSERT_TRUE(std::filesystem::is_directory(renderFolder));

    delegate.terminate(0);
    EXPECT_TRUE(delegate.windowController()->isVisible());
    QStringList labels = apptest::traceLabels(profile.root);
    // Only the tail of the trace is compared, as the launch wrote labels of its own before. Ending
    // at the decision means that no shutdown step followed it.
    EXPECT_EQ(labels.mid(labels.size() - 2), QStringList({"terminateRequested", "terminateDecision"}));
    EXPECT_TRUE(std::filesystem::is_directory(renderFolder));

    delegate.windowController()->confirmLeavingFavoriteListHook = [] { return true; };
    // The decision and the shutdown are called by hand, one after the other, as no event loop runs
    // here to lead from one to the other. Together they leave the seven labels compared below.
    EXPECT_TRUE(delegate.applicationShouldTerminate());
    delegate.applicationWillTerminate();
    labels = apptest::traceLabels(profile.root);
    EXPECT_EQ(labels.mid(labels.size() - 7),
              QStringList({"terminateRequested", "terminateDecision", "terminateBegin", "terminateFrameSaved",
                           "terminateCacheCleared", "terminateLifecycleFinished", "terminateDiagnosticsFlushed"}));
    EXPECT_FALSE(std::filesystem::exists(renderFolder));
}

// The session's end (a logout, a closed terminal) quits where the open list would keep a Quit from the
// menu open, asking nothing: nobody may be there to answer, and the list's changes stay as they are.
TEST_F(DelegateTest, TheSessionsEndQuitsWithoutAskingAboutTheOpenList) {
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(delegate.windowController());
    int asked = 0;
    // Would veto the quit if it were asked. The counter tells an answer that was overridden from a
    // question that was never put, and only the second is allowed.
    delegate.windowController()->confirmLeavingFavoriteListHook = [&asked] {
        ++asked;
        return false;
    };
    // Posted with no delay so that it runs inside the event loop; ending a Qt loop that has not
    // started has no effect, and the run would then go on until the guard below.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.terminate(0, AppDelegate::QuitRequest::sessionEnd); });
    // A run the request did not end ends here, with a status of its own.
    QTimer::singleShot(10000, &delegate, [] { QCoreApplication::exit(99); });
    // Status 0 can only come from the session's request, as the guard ends the loop with 99 after
    // ten seconds.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(asked, 0);
    // Called after the loop has returned; the trace must then show the same seven steps as an
    // accepted quit from the menu.
    delegate.applicationWillTerminate();
    const QStringList labels = apptest::traceLabels(profile.root);
    EXPECT_EQ(labels.mid(labels.size() - 7),
              QStringList({"terminateRequested", "terminateDecision", "terminateBegin", "terminateFrameSaved",
                           "terminateCacheCleared", "terminateLifecycleFinished", "terminateDiagnosticsFlushed"}));
}

// Preferences are written off the main thread, yet a quit ends with the file holding every value of
// the run: the frame the quit saves and what was set just before it, while a long write is under way.
TEST_F(DelegateTest, QuitEndsWithThePreferencesOfTheRunOnDisk) {
    const std::filesystem::path file = profile.folder / "preferences" / "preferences.json";
    // Declared before the delegate, together with the override on the next line, so that both are
    // destroyed after it and the delegate never outlives the preferences it writes to.
    Preferences preferences(QString::fromStdString(file.string()));
    const Preferences::StandardOverride standard(preferences);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(delegate.windowController());
    // A large value makes each write long, as a busy disk does.
    preferences.set(QStringLiteral("Lumeret.Large"), QString(3'000'000, QLatin1Char('x')));
    // Set straight after the large value, so that it has to get into the file although the earlier
    // write may still be going on.
    preferences.set(QStringLiteral("Lumeret.SetBeforeQuit"), 7);

    // Nothing waits between this call and the reading of the file, so the shutdown itself must not
    // return before the pending writes are on disk.
    delegate.applicationWillTerminate();
    const auto stored = Preferences::decodeDictionary(apptest::fileBytes(file));
    ASSERT_TRUE(stored);
    // The two frame keys are those the quit saves; the other two were set by the test. Checking
    // all four shows that neither a late value nor the large one is lost when writes follow each
    // other closely.
    for (const QString& key : {WindowFrameKeeper::autosaveKey, WindowFrameKeeper::frameKey,
                               QStringLiteral("Lumeret.SetBeforeQuit"), QStringLiteral("Lumeret.Large")}) {
        ASSERT_TRUE(preferences.object(key)) << key.toStdString();
        EXPECT_TRUE(stored->contains(key)) << key.toStdString();
        // Both sides are compared in encoded form, the form that reaches the file, so a value that
        // merely changed its QVariant type in the round trip does not count as different.
        EXPECT_EQ(Preferences::encodeValue(stored->value(key)), Preferences::encodeValue(*preferences.object(key)))
            << key.toStdString();
    }
}

TEST_F(DelegateTest, AFileRenderedForACancelledSpotStopsWithTheSpot) {
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    // Taken after the launch, so that the answer comes from the services the running program uses
    // and not from the default, which never cancels.
    const ApplicationServices& services = Diagnostics::applicationServices();
    EXPECT_NO_THROW(services.checkSpotCancelled(DiagnosticArea::proTools));
    // The cancellation is state of the whole process, not of this delegate; without the reset
    // further down, later tests would start with a cancelled spot.
    SpotCancellation::cancel();
    try {
        services.checkSpotCancelled(DiagnosticArea::proTools);
        // Reached only when the call above returned normally, which would let a cancelled spot go
        // on rendering.
        ADD_FAILURE() << "a cancelled spot's render must stop";
    } catch (const DiagnosticFailure& failure) {
        EXPECT_EQ(failure.reason(), DiagnosticReason::cancelled);
        EXPECT_EQ(failure.area(), DiagnosticArea::proTools);
    }
    SpotCancellation::reset();
    // The same services must answer normally again after the reset: the cancellation is looked up
    // at each call and not remembered from the last one.
    EXPECT_NO_THROW(services.checkSpotCancelled(DiagnosticArea::proTools));
    delegate.applicationWillTerminate();
}

TEST_F(DelegateTest, AutomaticUpdateCheckRunsOnceTwoSecondsAfterLaunch) {
    std::vector<QWidget*> calls;
    AppDelegate::Hooks hooks;
    // Records the call in place of a real check, so the test needs no network, and keeps the
    // window it was given for the comparison below.
    hooks.automaticUpdateCheck = [&](QWidget* window) { calls.push_back(window); };
    AppDelegate delegate(hooks);
    delegate.applicationDidFinishLaunching();
    // A condition that is never true turns the wait into a plain run of the event loop for the
    // given time. At 1.5 seconds the check must not have run yet.
    apptest::pumpUntil([] { return false; }, 1500);
    EXPECT_TRUE(calls.empty());
    // Allows up to 3 seconds more, so the call may come between about 1.5 and 4.5 seconds after
    // launch; the margin around two seconds keeps a busy machine from failing the test.
    ASSERT_TRUE(apptest::pumpUntil([&] { return !calls.empty(); }, 3000));
    // Goes on for a moment after the first call, so that a repeating timer or a second trigger
    // would show in the count.
    apptest::pumpUntil([] { return false; }, 300);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front(), delegate.windowController());
    delegate.applicationWillTerminate();
}

TEST_F(DelegateTest, MigrationOutcomes) {
    {
        // A refused migration: one alert, then quit; nothing else of the launch runs.
        AppDelegate::Hooks hooks;
        // The return type is spelled out because a lambda that only throws would be deduced to
        // return void and would not fit the hook.
        hooks.legacyMigration = []() -> LegacyMigration::Outcome { throw MigrationError(QStringLiteral("Quit Quillmet first.")); };
        AppDelegate delegate(hooks);
        delegate.applicationDidFinishLaunching();
        ASSERT_EQ(alerts.presented().size(), 1u);
        const AlertRequest& alert = alerts.presented().front().request;
        EXPECT_EQ(alert.messageText, "Could not finish moving the previous installation");
        EXPECT_EQ(alert.informativeText, "Quit Quillmet first.");
        EXPECT_EQ(alert.buttons, QStringList({"Quit"}));
        // Shown on its own, not as a sheet, since no main window exists at this point to attach it
        // to.
        EXPECT_FALSE(alerts.presented().front().asSheet);
        EXPECT_FALSE(delegate.state());
        EXPECT_FALSE(delegate.windowController());
        EXPECT_EQ(delegate.exitStatus(), 1);
        // The shutdown must also work for a launch that stopped before it had a state or a window.
        // The check after it shows that no catalogue was made on the way.
        delegate.applicationWillTerminate();
        EXPECT_FALSE(std::filesystem::exists(profile.support / "lumeret.sqlite"));
    }
    // Remains left behind: the launch goes on and says so on the main window, naming each settings file
    // it kept and why, so that the user can look at it.
    const QString carryOn = QStringLiteral("Lumeret can continue using your index and settings.");
    // Shared by the rows with a refused removal. It carries its own retry notice, so those rows
    // must not add the one that ends the other texts.
    const QString permissions = QStringLiteral(
        " You can remove the previous program's data, settings and cache folders manually; cleanup will also retry "
        "next time Lumeret opens.");
    // Each outcome holds, in order, the paths kept because they could not be read, whether another
    // removal was refused, and the paths carried over but kept, each with its system error number.
    // The expected text joins the parts in a fixed order and says once, at the end, that cleanup
    // will retry. With two unreadable paths and a refused removal it turns to the plural and
    // speaks of "some other previous files".
    const struct {
        const char* name;
        LegacyMigration::Outcome outcome;
        QString text;
    } remains[] = {
        {"a refused removal", {{}, true, {}},
         carryOn + QStringLiteral(" Permission restrictions prevented removal of some previous files.") + permissions},
        {"a kept settings file", {{QStringLiteral("/home/u/.config/Quillmet/preferences.json")}, false, {}},
         carryOn + QStringLiteral(" The previous settings file \u201C/home/u/.config/Quillmet/preferences.json\u201D was "
                                  "kept because it could not be read as settings. Look at it and remove it if it holds "
                                  "nothing you need; cleanup will also retry next time Lumeret opens.")},
        {"two kept files and a refused removal",
         {{QStringLiteral("/h/.config/Quillmet/preferences.json"), QStringLiteral("/h/.config/Tavisel")}, true, {}},
         carryOn + QStringLiteral(" The previous settings files \u201C/h/.config/Quillmet/preferences.json\u201D and "
                                  "\u201C/h/.config/Tavisel\u201D were kept because they could not be read as settings. "
                                  "Look at them and remove them if they hold nothing you need. Permission restrictions "
                                  "prevented removal of some other previous files.") +
             permissions},
        // Carried over, then kept: the reason is the one the system gave.
        {"settings carried over from a folder not writable by the user",
         {{}, false, {{QStringLiteral("/home/u/.config/Quillmet/preferences.json"), EACCES}}},
         carryOn + QStringLiteral(" The previous settings file \u201C/home/u/.config/Quillmet/preferences.json\u201D was "
                                  "kept after its settings were carried over, because its folder "
                                  "\u201C/home/u/.config/Quillmet\u201D is not writable by you. Remove it as that folder's "
                                  "owner or with sudo; cleanup will also retry next time Lumeret opens.")},
        {"settings carried over from a read-only file system, beside a file that was no settings",
         {{QStringLiteral("/h/.config/Tavisel")}, false, {{QStringLiteral("/h/.config/Quillmet/preferences.json"), EROFS}}},
         carryOn + QStringLiteral(" The previous settings file \u201C/h/.config/Tavisel\u201D was kept because it could not "
                                  "be read as settings. Look at it and remove it if it holds nothing you need. The previous "
                                  "settings file \u201C/h/.config/Quillmet/preferences.json\u201D was kept after its "
                                  "settings were carried over, because it is on a read-only file system. Remove it once "
                                  "that file system is mounted read-write; cleanup will also retry next time Lumeret "
                                  "opens.")},
        {"settings carried over whose removal is not permitted, and another refused removal",
         {{}, true, {{QStringLiteral("/h/.config/Quillmet/preferences.json"), EPERM}}},
         carryOn + QStringLiteral(" The previous settings file \u201C/h/.config/Quillmet/preferences.json\u201D was kept "
                                  "after its settings were carried over, because removing it is not permitted (Operation "
                                  "not permitted). Remove it as its owner or with sudo. Permission restrictions prevented "
                                  "removal of some other previous files.") +
             permissions},
    };
    for (const auto& item : remains) {
        SCOPED_TRACE(item.name);
        AppDelegate::Hooks hooks;
        hooks.legacyMigration = [outcome = item.outcome] { return outcome; };
        AppDelegate delegate(hooks);
        // The fixture keeps the alerts of earlier rows and of the refused migration above, so each
        // launch is measured against the count before it.
        const size_t before = alerts.presented().size();
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(delegate.windowController());
        ASSERT_EQ(alerts.presented().size(), before + 1);
        const auto& sheet = alerts.presented().back();
        EXPECT_TRUE(sheet.asSheet);
        // Attached to the main window, unlike the alert of a refused migration: here the launch
        // went through and the exit status stays 0.
        EXPECT_EQ(sheet.window, delegate.windowController());
        EXPECT_EQ(sheet.request.messageText, "Some previous installation files remain");
        EXPECT_EQ(sheet.request.informativeText.toStdString(), item.text.toStdString());
        EXPECT_EQ(sheet.request.buttons, QStringList({"Continue"}));
        EXPECT_EQ(delegate.exitStatus(), 0);
        delegate.applicationWillTerminate();
    }
}

// An unused Lumeret folder set aside to make way for the earlier one is said: on the status line, with
// where it went, and in the diagnostic history by the name it was given (a numbered one with its number),
// never by the user's path. A launch that set nothing aside says nothing of it.
TEST_F(DelegateTest, AFolderSetAsideIsSaidOnTheStatusLineAndInTheHistory) {
    const struct {
        const char* name;
        std::optional<QString> setAside;
        QString status;   // empty: the status line says nothing of it
        QString index;    // of the event; empty: none
    } cases[] = {
        {"the first name", QStringLiteral("/home/u/.local/share/Lumeret (empty, set aside)"),
         QStringLiteral("The previous index is in use. The unused Lumeret folder was set aside as "
                        "\u201C/home/u/.local/share/Lumeret (empty, set aside)\u201D."),
         QString()},
        {"a numbered name", QStringLiteral("/h/Lumeret (empty, set aside 3)"),
         QStringLiteral("The previous index is in use. The unused Lumeret folder was set aside as "
                        "\u201C/h/Lumeret (empty, set aside 3)\u201D."),
         QStringLiteral("3")},
        {"nothing set aside", std::nullopt, QString(), QString()},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        AppDelegate::Hooks hooks;
        // Captures the row by reference, which holds because the delegate that uses the hook ends
        // within the same pass of the loop.
        hooks.legacyMigration = [&] {
            LegacyMigration::Outcome outcome;
            outcome.setAside = item.setAside;
            return outcome;
        };
        const size_t alertsBefore = alerts.presented().size();
        // Events of earlier rows stay in the store, so only those added from this index on belong
        // to this launch.
        const size_t eventsBefore = apptest::storedEvents(profile.root).size();
        AppDelegate delegate(hooks);
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(delegate.windowController());
        // Still said once the launch's own work has settled.
        apptest::pumpUntil([] { return false; }, 500);
        const QString status = delegate.windowController()->controller().status();
        if (item.status.isEmpty()) {
            // Only the words about a folder set aside are ruled out, as the status line may well
            // say something else.
            EXPECT_FALSE(status.contains(QStringLiteral("set aside"))) << status.toStdString();
        } else {
            EXPECT_EQ(status.toStdString(), item.status.toStdString());
        }
        EXPECT_EQ(alerts.presented().size(), alertsBefore) << "no alert: the launch completed";
        // Has to come before the events are read: the shutdown flushes the diagnostics, and an
        // event still waiting to be written would be missed.
        delegate.applicationWillTerminate();

        std::vector<DiagnosticDetails> said;
        const std::vector<DiagnosticDetails> events = apptest::storedEvents(profile.root);
        for (size_t i = eventsBefore; i < events.size(); ++i) {
            if (events[i].value("event") == "storage_migrated") said.push_back(events[i]);
        }
        if (!item.setAside) {
            EXPECT_TRUE(said.empty());
            continue;
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].value("category"), "lifecycle");
        EXPECT_EQ(said[0].value("set_aside"), "Lumeret (empty, set aside)");
        // The name is recorded without its number: "Lumeret (empty, set aside 3)" gives the plain
        // name above and "3" here. For the first name the index is empty, which an absent key also
        // yields.
        EXPECT_EQ(said[0].value("index"), item.index);
        // Both sample paths begin with "/h", one as "/home/u" and one as "/h/Lumeret", so one
        // search over all the values finds either if it slipped into any field.
        for (auto it = said[0].constBegin(); it != said[0].constEnd(); ++it) {
            EXPECT_FALSE(it.value().contains(QStringLiteral("/h"))) << it.key().toStdString();
        }
    }
}

// A catalogue that restarting will not open: the start-up window says why, in place of the advice to
// restart, and the catalogue stays as it was: a newer version's, and another program's file whatever
// its version (the current one, or none yet with only a table named like ours).
TEST_F(DelegateTest, TheStartupWindowNamesARefusalThatRestartingCannotMend) {
    const auto catalogue = profile.support / "lumeret.sqlite";
    const QString notOurs = QStringLiteral("\u201C") + QString::fromStdString(catalogue.string()) +
                            QStringLiteral("\u201D is not a sound index. Move it elsewhere, then open Lumeret again to start "
                                           "a new, empty index.");
    const QString leftAlone = QStringLiteral(" Your catalogue and settings were left as they are.");
    struct Refusal {
        const char* name;
        const char* sql;
        QString shown;
    };
    // The rows differ in what gives the file away. Version 99 is above the 8 this program reads;
    // the second file has the right version but a foreign table; the third sets no version, which
    // SQLite reports as 0, and has a table named libraries with only two columns.
    const std::vector<Refusal> refusals {
        {"a newer version's", "CREATE TABLE later_things(x); PRAGMA user_version=99;",
         QStringLiteral("The sound index was made by a newer version of Lumeret (index format 99; this version reads up to "
                        "format 8). Install the newer version of Lumeret to open it.") + leftAlone},
        {"another program's, at the current version",
         "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('kept'); PRAGMA user_version=8;", notOurs + leftAlone},
        {"another program's, with too few of our columns",
         "CREATE TABLE libraries(id INTEGER PRIMARY KEY, name TEXT NOT NULL); INSERT INTO libraries(name) VALUES('kept');",
         notOurs + leftAlone},
    };
    // SQLite creates a missing database file but not the folder around it.
    std::filesystem::create_directories(profile.support);
    for (size_t index = 0; index < refusals.size(); ++index) {
        const Refusal& refusal = refusals[index];
        SCOPED_TRACE(refusal.name);
        // Takes away the file of the row before, so each SQL text starts from an empty database;
        // on the first pass there is nothing to remove.
        std::filesystem::remove(catalogue);
        sqlite3* connection = nullptr;
        ASSERT_EQ(sqlite3_open(catalogue.c_str(), &connection), SQLITE_OK);
        sqlite3_exec(connection, refusal.sql, nullptr, nullptr, nullptr);
        sqlite3_close(connection);
        // Read after the connection is closed, so these are the finished bytes that the launch
        // must leave unchanged.
        const QByteArray before = apptest::fileBytes(catalogue);

        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        ASSERT_FALSE(delegate.windowController());
        QWidget* panel = delegate.startupErrorPanel();
        ASSERT_TRUE(panel);
        QStringList shown;
        // Gathers the text of every label, so the test depends on the wording and not on where the
        // window places it.
        for (const QLabel* label : panel->findChildren<QLabel*>()) shown << label->text();
        const std::string seen = shown.join(u'|').toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("Could not access the sound index"))) << seen;
        EXPECT_TRUE(shown.contains(refusal.shown)) << seen;
        EXPECT_FALSE(shown.join(u'|').contains(QStringLiteral("Restart Lumeret"))) << seen;
        // Keeps a picture of each refusal. The first has no number and the next two end in 1 and
        // 2, so no row overwrites another's.
        EXPECT_TRUE(panel->grab().save(fixtures::snapshotPath(QStringLiteral("startup-refusal-panel") +
                                                            (index ? QString::number(index) : QString()) + QStringLiteral(".png"))));
        panel->close();
        delegate.applicationWillTerminate();
        EXPECT_EQ(apptest::fileBytes(catalogue), before);
        // The names SQLite gives to its side files. One left behind would mean that the refused
        // catalogue had been opened for more than a look.
        for (const char* beside : {"lumeret.sqlite-wal", "lumeret.sqlite-shm", "lumeret.sqlite-journal"}) {
            EXPECT_FALSE(std::filesystem::exists(profile.support / beside)) << beside;
        }
    }
}

// Closing the start-up window quits: its export of the last hour goes with it, although the event
// loop that would delete the window has ended.
TEST_F(DelegateTest, ClosingTheStartupWindowLeavesNoHistoryBehind) {
    // A folder stands where the catalogue file should be, which SQLite cannot open, so the launch
    // ends in the start-up window.
    std::filesystem::create_directories(profile.support / "lumeret.sqlite" / "keep");
    const auto temporary = profile.folder / "tmp";
    std::filesystem::create_directories(temporary);
    DiagnosticStore::Hooks hooks;
    // A temporary folder of its own makes the count below exact: whatever lies in it was put there
    // by this store.
    hooks.temporaryDirectory = temporary;
    DiagnosticStore own {profile.support / "Diagnostics-v2", DiagnosticStore::newLaunchID(), {}, hooks};
    // Declared after the store, so the override is lifted before the store it points to is
    // destroyed.
    Diagnostics::StoreOverride useOwn {own};
    const auto exports = [&] { return std::distance(std::filesystem::directory_iterator(temporary), {}); };
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        auto* panel = dynamic_cast<ErrorPanelController*>(delegate.startupErrorPanel());
        ASSERT_TRUE(panel);
        // The export is complete only once the panel has stopped loading; counting earlier could
        // find none and prove nothing.
        ASSERT_TRUE(apptest::pumpUntil([&] { return !panel->isLoading(); }, 10000));
        EXPECT_EQ(exports(), 1);
        // No event loop runs after this, so a deletion merely posted to it would not happen. The
        // count is taken after the block has ended, when the delegate is gone as well.
        panel->dismiss();
        delegate.applicationWillTerminate();
    }
    EXPECT_EQ(exports(), 0);
}

// Holds every block of the index load on the database queue until released, or for three seconds.
class HeldIndexLoad {
public:
    // The hook keeps a pointer to this object, so the object must stay alive for as long as the
    // hook is installed.
    HeldIndexLoad() {
        SearchReader::setIndexLoadHook([this] {
            std::unique_lock lock(mutex_);
            entered_ = true;
            // Returns false only if the time ran out with the flag still unset. Once released the
            // flag stays set, so later blocks pass without waiting.
            if (!changed_.wait_for(lock, std::chrono::seconds(3), [this] { return released_; })) {
                outwaited_ = true;
            }
        });
    }
    ~HeldIndexLoad() {
        // Releases first, so that a block already waiting in the hook can leave it before the hook
        // is taken away.
        release();
        SearchReader::setIndexLoadHook({});
    }

    void release() {
        {
            // The flag changes under the lock, so a block that has just tested it and is about to
            // sleep cannot miss the notification.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    bool entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    // A block held for the whole three seconds: something waited for the load.
    bool outwaited() {
        std::lock_guard lock(mutex_);
        return outwaited_;
    }

private:
    // Guards the three flags, which the database queue sets or reads while the test's own thread
    // does the same.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    bool outwaited_ = false;
};

// The launch reads what the window needs before the search index starts loading, so that a large
// catalogue's index never holds the window back.
TEST_F(DelegateTest, TheWindowShowsWithItsLibrariesAndListsWhileTheIndexLoadIsHeld) {
    {
        std::filesystem::create_directories(profile.support);
        // Fills the catalogue before the launch. The block around it closes this connection, so
        // the delegate opens a finished file and no second user is left on it.
        Database database(QString::fromStdString((profile.support / AppState::databaseFileName.toStdString()).string()));
        LibraryStore(database).addLibrary(QStringLiteral("Doors"), QString::fromStdString((profile.folder / "doors").string()),
                                          std::nullopt);
        FavoriteListStore(database).createFavoriteList(QStringLiteral("Creaks"), {});
    }

    // Installed before the delegate exists, so that the first block of the load is already caught,
    // and declared outside its block, so that it outlives the delegate.
    HeldIndexLoad held;
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(delegate.windowController());
        EXPECT_TRUE(delegate.windowController()->isVisible());
        // A launch that waited for the load would not hang: the hook lets go after three seconds
        // and notes it, and the test fails here with the reason.
        EXPECT_FALSE(held.outwaited()) << "the launch waited for the index load";
        ASSERT_EQ(delegate.state()->libraries.size(), 1u);
        EXPECT_EQ(delegate.state()->libraries.front().name, QStringLiteral("Doors"));
        const auto& lists = delegate.state()->favoriteLists;
        EXPECT_TRUE(std::any_of(lists.begin(), lists.end(), [](const auto& list) { return list.name == QStringLiteral("Creaks"); }));

        // The load does start once the window is up, and finishes when let go.
        EXPECT_TRUE(apptest::pumpUntil([&] { return held.entered(); }, 10000)) << "the index load never started";
        // Until this call the load stands still in its first block, so all the checks above were
        // made without a finished index.
        held.release();
        // Asks the store itself through a new reader whether the index has caught up, so the test
        // ends only after the held load has run to its end.
        EXPECT_TRUE(apptest::pumpUntil([&] { return SearchReader(delegate.state()->database()).indexIsCurrent(); }, 10000));
    }
}

}  // namespace
}  // namespace lumeret
