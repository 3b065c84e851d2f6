/*
 * Drives a FavoriteListsController over a real catalogue file in a temporary folder, with scripted
 * alerts and file panels in the user's place. The fixture plays the window: it owns the lists and
 * the active id, which the controller reaches through its services, and it records what the
 * controller reports through its callbacks. A test queues the answers first, calls an action, then
 * compares statuses, errors, list names and stored paths. An import ends later than the call that
 * starts it, so its tests pump the event loop until importInProgress() is false.
 */
#include "mainwindow/lists/FavoriteListsController.h"
#include "fixtures/Snapshots.h"

#include "../MainWindowTestSupport.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "fixtures/TempDir.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Beep.h"
#include "platform/ui/FilePanelPresenter.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <fstream>

namespace lumeret {
namespace {

namespace fs = std::filesystem;
using mainwindowtest::pumpUntil;

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// The flag decides which way toggleFavorite(record) goes: false adds the sound, true takes it out.
// Tests therefore pass true for a sound they want removed. No file is made at the path.
AudioRecord sound(const QString& name, bool favorite = false) {
    AudioRecord record;
    record.path = QStringLiteral("/sounds/") + name;
    record.filename = name;
    record.isFavorite = favorite;
    return record;
}

// Lets paths be compared whatever order the store returns them in.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Answers the name prompt with the given text.
std::function<void(QWidget*)> typing(const QString& name) {
    // The name is captured by value because the function runs later, when the prompt is presented.
    // The cast is unchecked, so this answer fits only alerts whose accessory is a QLineEdit.
    return [name](QWidget* accessory) { static_cast<QLineEdit*>(accessory)->setText(name); };
}

// Each test gets its own instance, and so a fresh catalogue that starts with one list, Favorites,
// active and without changes.
class FavoriteListsTest : public ::testing::Test {
protected:
    fixtures::TempDir dir{"favorite-lists"};
    std::unique_ptr<DiagnosticStore> diagnostics;
    std::unique_ptr<Diagnostics::StoreOverride> diagnosticsOverride;
    std::unique_ptr<Database> database;
    std::vector<FavoriteList> lists;
    // Empty when there are no lists, or when a test resets it to see how the controller copes.
    // paths() must not be called then.
    std::optional<qint64> active;
    ScriptedAlertPresenter alerts;
    ScriptedFilePanelPresenter panels;
    std::unique_ptr<FavoriteListsController> controller;
    QMenu menu;
    QStringList statuses;
    // Runs once when the given status is shown, inside the flow, before it goes on.
    QString actOnStatus;
    std::function<void()> action;
    QStringList errors;
    QStringList errorTexts;
    QString scopeLabel;
    int searches = 0;
    int beeps = 0;
    int silentRefreshes = 0;
    bool edited = false;
    bool favoritesScope = false;
    // What the controller sees as the selected rows when toggleFavorite() is called without a
    // record.
    std::vector<AudioRecord> selection;
    // One entry for each onFavoriteFlag call: the new state and the path it applies to.
    std::vector<std::pair<bool, QString>> flags;

    void SetUp() override {
        diagnostics = std::make_unique<DiagnosticStore>(dir / "Diagnostics");
        diagnosticsOverride = std::make_unique<Diagnostics::StoreOverride>(*diagnostics);
        database = std::make_unique<Database>(text(dir / "lumeret.sqlite"));
        // The presenters and the beep handler are shared by the whole process. They point into
        // this fixture until TearDown resets them, so a test must not leave them behind.
        AlertPresenter::setShared(&alerts);
        FilePanelPresenter::setShared(&panels);
        Beep::setHandlerForTesting([this] { ++beeps; });
        // Fills lists and active before the controller is built on them.
        reload(std::nullopt);
        // The two setters differ: the first reads the lists from the catalogue again and then
        // picks the active one, the second just changes the active id.
        FavoriteListServices services{*database, lists, [this] { return active; },
                                      [this](std::optional<qint64> id) { reload(id); },
                                      [this](qint64 id) { active = id; }};
        controller = std::make_unique<FavoriteListsController>(std::move(services));
        FavoriteListsController& c = *controller;
        c.onStatus = [this](const QString& s) {
            statuses << s;
            // The action is taken out before it runs, because it calls the controller, which
            // reports further statuses through this same callback. With action already empty it
            // can't run a second time, and a test can tell from the empty function that it did
            // run.
            if (action && s == actOnStatus) std::exchange(action, {})();
        };
        c.onError = [this](const std::exception_ptr& e, const QString& context) {
            errors << context;
            errorTexts << describeError(e);
        };
        c.onPerformSearch = [this](bool) { ++searches; };
        c.onEditedChanged = [this](bool dirty) { edited = dirty; };
        c.onScopeLabel = [this](const QString& label) { scopeLabel = label; };
        c.onFavoriteFlag = [this](bool favorite, const QString& path) { flags.emplace_back(favorite, path); };
        c.isFavoritesScope = [this] { return favoritesScope; };
        c.onRefreshResultsSilently = [this] { ++silentRefreshes; };
        c.selectedRecords = [this] { return selection; };
        c.favoritesMenu = [this] { return &menu; };
        // Comes after the callbacks are set, so that the first scope label is recorded.
        c.refreshUI();
        // Takes the active list's stored paths as the clean state. isDirty() is about the
        // difference from this baseline, not about whether something was toggled.
        c.loadBaseline();
    }

    void TearDown() override {
        // Taken down from the user to the used: the controller works on the database and calls
        // back into the fixture, so it goes first. The override refers to the diagnostic store and
        // has to go before it.
        controller.reset();
        database.reset();
        Beep::setHandlerForTesting({});
        FilePanelPresenter::setShared(nullptr);
        AlertPresenter::setShared(nullptr);
        diagnosticsOverride.reset();
        diagnostics.reset();
    }

    // The shared state's rule: the preferred list, else the active one, else the first.
    void reload(std::optional<qint64> preferred) {
        lists = FavoriteListStore(*database).favoriteLists();
        const auto candidate = preferred ? preferred : active;
        // An unknown preferred id does not fall back to the active list: the candidate is already
        // chosen, so the first list is taken. That is also what happens when the active list
        // itself has been deleted.
        const bool known = candidate && std::any_of(lists.begin(), lists.end(), [&](const auto& l) { return l.id == *candidate; });
        active = lists.empty() ? std::nullopt : std::optional<qint64>(known ? *candidate : lists.front().id);
    }

    // Reads the store, not the controller. Toggles are written there at once, so unsaved changes
    // show up here too.
    QStringList paths() { return sorted(FavoriteListStore(*database).favoritePaths(*active)); }
    QStringList listNames() {
        QStringList names;
        for (const auto& list : lists) names << list.name;
        return names;
    }
    // Keeps the menu's order and writes separators as "-", so an index into this list is also an
    // index into menu.actions().
    QStringList menuTitles() {
        QStringList titles;
        for (QAction* action : menu.actions()) {
            titles << (action->isSeparator() ? QStringLiteral("-") : action->text() + (action->isChecked() ? " [on]" : ""));
        }
        return titles;
    }
    // Adds Dirt.wav, which must not be in the baseline. The record is not marked as a favorite, so
    // a second call adds it again rather than removing it, and the list stays dirty. A failed
    // ASSERT leaves just this helper, not the test that called it.
    void makeDirty() {
        controller->toggleFavorite(sound("Dirt.wav"));
        ASSERT_TRUE(controller->isDirty());
    }
    // Binary mode keeps the bytes exactly as given. A file of the same name is replaced.
    fs::path writeFile(const std::string& name, const std::string& content) {
        const fs::path file = dir / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    // The panel's answer has to be queued before importList() asks for it. True means that the
    // import has ended, not that it succeeded, so callers check errors or the lists as well.
    bool importFile(const fs::path& file) {
        panels.enqueuePath(text(file));
        controller->importList();
        return pumpUntil([&] { return !controller->importInProgress(); });
    }
};

TEST_F(FavoriteListsTest, ToggleAddAndTheEditedMarkFollowTheBaseline) {
    EXPECT_EQ(scopeLabel, "Favorites: Favorites");
    controller->toggleFavorite(sound("Rain.wav"));
    EXPECT_TRUE(controller->isDirty());
    EXPECT_TRUE(edited);
    EXPECT_EQ(statuses.back(), "Added to Favorites");
    EXPECT_EQ(flags.back(), std::make_pair(true, QString("/sounds/Rain.wav")));
    // Removing it again restores the baseline: clean.
    favoritesScope = true;
    // The fixture now says that the Favorites scope is shown, where a removed sound must leave the
    // results: hence one silent refresh, while the toggle before it caused none.
    controller->toggleFavorite(sound("Rain.wav", true));
    EXPECT_FALSE(controller->isDirty());
    EXPECT_FALSE(edited);
    EXPECT_EQ(statuses.back(), "Removed from Favorites");
    EXPECT_EQ(silentRefreshes, 1);

    // Several selected rows are all added, those already in the list counted too.
    controller->toggleFavorite(sound("Wind.wav"));
    selection = {sound("Wind.wav", true), sound("Hail.wav"), sound("Snow.wav")};
    const std::size_t flagsBefore = flags.size();
    controller->toggleFavorite();
    EXPECT_EQ(statuses.back(), "Added 3 selected sounds to Favorites");
    EXPECT_EQ(paths(), (QStringList{"/sounds/Hail.wav", "/sounds/Snow.wav", "/sounds/Wind.wav"}));
    // The status counts all three selected sounds, but only Hail.wav and Snow.wav change, so two
    // flags are reported.
    EXPECT_EQ(flags.size(), flagsBefore + 2);
    EXPECT_EQ(silentRefreshes, 2);
    EXPECT_TRUE(controller->isDirty());
    controller->saveList();
    EXPECT_FALSE(controller->isDirty());
    EXPECT_EQ(statuses.back(), "Saved Favorites");
    EXPECT_EQ(controller->baseline().size(), 3);
}

TEST_F(FavoriteListsTest, WithoutAnActiveListNothingHappens) {
    active.reset();
    controller->refreshUI();
    // The fallback label reads the same as that of a list named Favorites, so it doesn't show that
    // no list is active.
    EXPECT_EQ(scopeLabel, "Favorites: Favorites");
    statuses.clear();
    controller->toggleFavorite(sound("Rain.wav"));
    controller->addRecordsToFavorites({sound("A.wav"), sound("B.wav")});
    controller->saveList();
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(flags.empty());
    // Goes by the first list's id, as paths() would dereference the empty active id.
    EXPECT_TRUE(FavoriteListStore(*database).favoritePaths(lists.front().id).isEmpty());
}

TEST_F(FavoriteListsTest, TheLeavePromptSavesDiscardsOrCancels) {
    controller->toggleFavorite(sound("Kept.wav"));
    controller->saveList();
    struct Row {
        int button;
        bool answer;
        QStringList pathsAfter;
        bool dirtyAfter;
    };
    // The button is the index into Save, Don't Save and Cancel. The order of the rows matters:
    // Cancel leaves Dirt.wav in the list, unsaved, and the next row throws it away. Don't Save
    // puts the baseline back into the store, which leaves Kept.wav alone.
    for (const Row& row : std::vector<Row>{{2, false, {"/sounds/Dirt.wav", "/sounds/Kept.wav"}, true},
                                           {1, true, {"/sounds/Kept.wav"}, false},
                                           {0, true, {"/sounds/Dirt.wav", "/sounds/Kept.wav"}, false}}) {
        makeDirty();
        alerts.enqueue(row.button);
        const int searchesBefore = searches;
        EXPECT_EQ(controller->confirmLeaving(), row.answer) << row.button;
        const auto& alert = alerts.presented().back().request;
        EXPECT_EQ(alert.messageText, "Save changes to “Favorites”?");
        EXPECT_EQ(alert.informativeText, "This sound list has been changed.");
        EXPECT_EQ(alert.buttons, (QStringList{"Save", "Don't Save", "Cancel"}));
        EXPECT_EQ(paths(), row.pathsAfter) << row.button;
        EXPECT_EQ(controller->isDirty(), row.dirtyAfter);
        EXPECT_EQ(edited, row.dirtyAfter);
        // Of the three answers, only Don't Save alters the stored paths, and only it asks for a
        // new search.
        EXPECT_EQ(searches - searchesBefore, row.button == 1 ? 1 : 0);
        // After Save the baseline holds Dirt.wav. Removing it and saving again returns to Kept.wav
        // alone, the state each fresh row would need.
        if (row.button == 0) controller->toggleFavorite(sound("Dirt.wav", true)), controller->saveList();
    }
    // A clean list leaves without asking.
    const std::size_t shown = alerts.presented().size();
    EXPECT_TRUE(controller->confirmLeaving());
    EXPECT_EQ(alerts.presented().size(), shown);
}

TEST_F(FavoriteListsTest, CreateRenameSelectAndDeleteLists) {
    // A blank name beeps and creates nothing; surrounding white space is trimmed.
    alerts.enqueue(0, typing("   "));
    controller->createList();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(lists.size(), 1u);
    alerts.enqueue(0, typing("  Drums  "));
    controller->createList();
    EXPECT_EQ(listNames(), (QStringList{"Favorites", "Drums"}));
    // A new list becomes the active one, so the rename below applies to Drums.
    EXPECT_EQ(controller->activeListName(), "Drums");
    EXPECT_EQ(statuses.back(), "Created list Drums");
    EXPECT_EQ(scopeLabel, "Favorites: Drums");
    EXPECT_EQ(alerts.presented().back().request.messageText, "New Sound List");

    // A name differing only in ASCII case is refused by the catalogue.
    alerts.enqueue(0, typing("DRUMS"));
    controller->createList();
    EXPECT_EQ(errors, QStringList{"Create sound list"});
    // The name belongs to the other list, so the rename is refused and Drums stays active under
    // its old name.
    alerts.enqueue(0, typing("favorites"));
    controller->renameList();
    EXPECT_EQ(errors.back(), "Rename sound list");
    alerts.enqueue(0, typing("Percussion"));
    controller->renameList();
    EXPECT_EQ(controller->activeListName(), "Percussion");

    // Nine entries, two separators among them, come before the lists. Favorites is therefore at
    // index 9 and Percussion at 10, which the trigger below relies on.
    EXPECT_EQ(menuTitles(), (QStringList{"Add / Remove Selected Sound", "New List…", "Save Current List",
                                         "Rename Current List…", "Delete Current List…", "-", "Export Current List…",
                                         "Import List…", "-", "Favorites", "Percussion [on]"}));
    // Switching through the menu item of another list.
    menu.actions()[9]->trigger();
    EXPECT_EQ(controller->activeListName(), "Favorites");
    EXPECT_EQ(statuses.back(), "Active list: Favorites");

    // Button 1 declines and both lists stay; button 0 below deletes.
    alerts.enqueue(1);
    controller->deleteList();
    EXPECT_EQ(alerts.presented().back().request.messageText, "Delete list “Favorites”?");
    EXPECT_EQ(lists.size(), 2u);
    alerts.enqueue(0);
    controller->deleteList();
    // The deleted list was the active one, so the remaining list takes its place.
    EXPECT_EQ(listNames(), QStringList{"Percussion"});
    EXPECT_EQ(controller->activeListName(), "Percussion");
    // The last list can't be deleted.
    const std::size_t shown = alerts.presented().size();
    controller->deleteList();
    // The first beep was for the blank name. This one comes instead of an alert, so no answer is
    // queued.
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(alerts.presented().size(), shown);

    // grab() renders the menu without opening it, so no popup has to be closed.
    const QImage image = menu.grab().toImage();
    EXPECT_TRUE(image.save(fixtures::snapshotPath(QStringLiteral("favorites-menu.png"))));
}

TEST_F(FavoriteListsTest, ExportAndImportRoundTripWithUnsavedChanges) {
    controller->addRecordsToFavorites({sound("B.wav"), sound("A.wav")});
    controller->saveList();
    // Left unsaved on purpose: the export must hold three paths, this one included, and the import
    // must then find a changed list to ask about.
    controller->toggleFavorite(sound("C/Unsaved.wav"));
    const fs::path file = dir / "Favorites.lumeretfavorites.json";
    panels.enqueuePath(text(file));
    controller->exportList();
    // std::get throws if the panel presented last was not a save panel, which fails the test.
    const auto& request = std::get<SavePanelRequest>(panels.presented().back().request);
    EXPECT_EQ(request.title, "Export Sound List");
    EXPECT_EQ(request.suggestedName, "Favorites.lumeretfavorites.json");
    EXPECT_EQ(statuses.back(), "Exported Favorites");
    QFile written(text(file));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // Pretty, keys sorted, "/" escaped as the catalogue writes it.
    EXPECT_LT(bytes.indexOf("\"formatVersion\""), bytes.indexOf("\"name\""));
    EXPECT_LT(bytes.indexOf("\"name\""), bytes.indexOf("\"paths\""));
    EXPECT_TRUE(bytes.contains('\n'));
    const auto json = nlohmann::json::parse(bytes.toStdString());
    EXPECT_EQ(json["formatVersion"], 1);
    EXPECT_EQ(json["name"], "Favorites");
    EXPECT_EQ(json["paths"].size(), 3u);

    // Importing asks about the unsaved change first; "Save" keeps it and the new list becomes active.
    alerts.enqueue(0);
    ASSERT_TRUE(importFile(file));
    EXPECT_TRUE(errors.isEmpty()) << errorTexts.join("; ").toStdString();
    // The file carries the name Favorites, which is taken, so the imported list gets a number and
    // the existing one is left alone.
    EXPECT_EQ(listNames(), (QStringList{"Favorites", "Favorites 2"}));
    EXPECT_EQ(controller->activeListName(), "Favorites 2");
    EXPECT_EQ(paths(), (QStringList{"/sounds/A.wav", "/sounds/B.wav", "/sounds/C/Unsaved.wav"}));
    EXPECT_EQ(controller->baseline().size(), 3);
    // The baseline now belongs to the imported list, whose three paths match what is stored.
    EXPECT_FALSE(controller->isDirty());
    EXPECT_EQ(statuses.back(), "Imported 3 sounds into Favorites 2");
    EXPECT_TRUE(statuses.contains("Reading sound list…"));
    EXPECT_TRUE(statuses.contains("Importing 3 sounds…"));
    EXPECT_EQ(menuTitles().mid(9), (QStringList{"Favorites", "Favorites 2 [on]"}));
}

TEST_F(FavoriteListsTest, ImportedNamesAreUnique) {
    FavoriteListStore store(*database);
    store.createFavoriteList("hits", {});
    store.createFavoriteList("Hits 2", {});
    // The two lists were made behind the controller's back, so the shared state has to be read
    // again to know them.
    reload(active);
    // Case is ignored: "Hits" clashes with "hits", then "Hits 2" is taken as well, which leaves
    // "Hits 3". White space is not ignored, so " hits" below counts as free.
    EXPECT_EQ(controller->uniqueListName("Hits"), "Hits 3");
    EXPECT_EQ(controller->uniqueListName("Rain"), "Rain");
    EXPECT_EQ(controller->uniqueListName(" hits"), " hits");

    ASSERT_TRUE(importFile(writeFile("Hits.lumeretfavorites.json",
                                     R"({"formatVersion":1,"name":"Hits","paths":["/a.wav"]})")));
    // A blank name in the file is replaced by the file's own name without its last suffix. The
    // path given twice is stored and counted once.
    ASSERT_TRUE(importFile(writeFile("Hits.lumeretfavorites.json",
                                     R"({"formatVersion":1,"name":"  ","paths":["/b.wav","/b.wav"]})")));
    // The first three are Favorites, hits and Hits 2.
    EXPECT_EQ(listNames().mid(3), (QStringList{"Hits 3", "Hits.lumeretfavorites"}));
    EXPECT_EQ(statuses.back(), "Imported 1 sounds into Hits.lumeretfavorites");
    EXPECT_TRUE(errors.isEmpty()) << errorTexts.join("; ").toStdString();
}

TEST_F(FavoriteListsTest, BadListFilesAreRefusedAndChangeNothing) {
    const fs::path big = dir / "big.lumeretfavorites.json";
    {
        // Exactly the limit reads; one byte more is refused.
        const std::string head = R"({"formatVersion":1,"name":"Big","paths":["/big.wav"]})";
        std::ofstream out(big, std::ios::binary);
        // Spaces after the closing brace are still valid JSON, so the padding changes the size and
        // nothing else. The enclosing block closes the stream, so all bytes are written before the
        // size is checked.
        out << head << std::string(FavoriteListsController::importLimit - head.size(), ' ');
    }
    // 67108864 is 64 × 1024 × 1024. Written out here, it makes a change of importLimit fail the
    // test.
    ASSERT_EQ(fs::file_size(big), 67108864u);
    ASSERT_TRUE(importFile(big));
    EXPECT_TRUE(errors.isEmpty()) << errorTexts.join("; ").toStdString();
    EXPECT_EQ(listNames(), (QStringList{"Favorites", "Big"}));
    // The temporary stream closes at the end of the statement, which leaves the file at 67108865
    // bytes.
    std::ofstream(big, std::ios::binary | std::ios::app) << ' ';

    const std::vector<fs::path> bad{
        big,
        writeFile("text.json", "paths: /a.wav"),
        writeFile("v2.json", R"({"formatVersion":2,"name":"Two","paths":["/a.wav"]})"),
        writeFile("nul.json", std::string(R"({"formatVersion":1,"name":"Nul","paths":["/a)") + "\\u0000" + R"(.wav"]})"),
        writeFile("relative.json", R"({"formatVersion":1,"name":"Rel","paths":["sounds/a.wav"]})"),
        dir / "missing.json",
    };
    for (const fs::path& file : bad) {
        errors.clear();
        ASSERT_TRUE(importFile(file)) << file;
        EXPECT_EQ(errors, QStringList{"Import sound list"}) << file;
        EXPECT_EQ(listNames(), (QStringList{"Favorites", "Big"})) << file;
        // The status never gets to "Importing…", so the refusal comes before the stage that makes
        // the list.
        EXPECT_EQ(statuses.back(), "Reading sound list…") << file;
    }
    std::error_code ignored;
    // The error_code form doesn't throw, so failing to delete the big file doesn't fail the test.
    fs::remove(big, ignored);
}

TEST_F(FavoriteListsTest, ImportWhileBusySwitchingOrCancelled) {
    const fs::path file = writeFile("Hits.lumeretfavorites.json", R"({"formatVersion":1,"name":"Hits","paths":["/a.wav"]})");
    // A cancelled leave prompt ends the import before any list is made.
    makeDirty();
    alerts.enqueue(2);
    ASSERT_TRUE(importFile(file));
    EXPECT_EQ(statuses.back(), "Sound-list import cancelled");
    EXPECT_EQ(lists.size(), 1u);
    // Takes the change back, so that the list is clean and the next import starts without a
    // prompt.
    controller->toggleFavorite(sound("Dirt.wav", true));
    ASSERT_FALSE(controller->isDirty());

    // A second import while one runs does nothing; switching lists meanwhile keeps the switch.
    FavoriteList other = FavoriteListStore(*database).createFavoriteList("Other", {});
    reload(active);
    panels.enqueuePath(text(file));
    panels.enqueuePath(text(file));
    // The switch comes after the file was read and before the list exists.
    actOnStatus = "Importing 1 sounds…";
    action = [&] { controller->selectList(other.id); };
    controller->importList();
    controller->importList();
    // The second call returned before opening a panel, so its answer is still queued. A later
    // import may take it, which does no harm because it names the same file.
    EXPECT_EQ(panels.pendingAnswers(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return !controller->importInProgress(); }));
    EXPECT_FALSE(action) << "the switch happened while the import ran";
    EXPECT_EQ(listNames(), (QStringList{"Favorites", "Other", "Hits"}));
    // The imported list becomes active only if the user hasn't moved to another list meanwhile.
    // Here the switch to Other wins, and Hits is made all the same.
    EXPECT_EQ(controller->activeListName(), "Other");
    EXPECT_EQ(statuses.back(), "Imported 1 sounds into Hits");

    // The same list changed while the import ran: asked again, and "Cancel" keeps it active.
    panels.enqueuePath(text(file));
    const std::size_t shown = alerts.presented().size();
    // actOnStatus is still "Importing 1 sounds…", so this runs at the same point as the switch
    // did. The answer is queued in here because the list is clean when the import starts and
    // nothing is asked then.
    action = [&] {
        makeDirty();
        alerts.enqueue(2);
    };
    controller->importList();
    ASSERT_TRUE(pumpUntil([&] { return !controller->importInProgress(); }));
    EXPECT_FALSE(action);
    // Exactly one prompt: the one for the change made during the import.
    EXPECT_EQ(alerts.presented().size(), shown + 1);
    EXPECT_EQ(controller->activeListName(), "Other");
    EXPECT_TRUE(controller->isDirty());
    // Cancel at this late point refuses the switch, not the import: Hits 2 exists, while Other
    // stays active with its unsaved change.
    EXPECT_EQ(listNames(), (QStringList{"Favorites", "Other", "Hits", "Hits 2"}));
    EXPECT_EQ(statuses.back(), "Imported 1 sounds into Hits 2");
}

}  // namespace
}  // namespace lumeret
