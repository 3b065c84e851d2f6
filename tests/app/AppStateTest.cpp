/*
 * Checks AppState against a test profile, with real preferences and a real catalogue database. The
 * tests cover how the active favourite list and its stored id move together, which files reach the
 * prefetch handler, how a transfer destination is answered, and what a failed start leaves behind.
 * Preferences outlive an AppState, so the fixture clears the relevant keys before each test.
 */
#include "AppTestProfile.h"
#include "AppTestSupport.h"

#include "app/AppState.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/DatabaseError.h"
#include "platform/Preferences.h"
#include "platform/StartupTrace.h"
#include "transfer/destination/TransferDestinationPreferences.h"
#include "transfer/TransferErrors.h"

#include <QFile>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        Preferences::standard().remove(AppState::activeFavoriteListKey);
        Preferences::standard().remove(TransferDestinationPreferences::modeKey);
        Preferences::standard().remove(TransferDestinationPreferences::customFolderKey);
        Preferences::standard().remove(TransferDestinationPreferences::customFolderBookmarkKey);
    }
    // Reads the preference itself, so the tests can tell the stored id from the one AppState holds
    // in memory.
    static std::optional<qint64> stored() {
        const auto value = Preferences::standard().object(AppState::activeFavoriteListKey);
        return value ? std::optional<qint64>(value->toLongLong()) : std::nullopt;
    }
    apptest::InProcessProfile profile;
};

TEST_F(AppStateTest, ActiveFavouriteListFollowsItsRules) {
    AppState state;
    // A new catalogue starts with one list.
    ASSERT_EQ(state.favoriteLists.size(), 1u);
    const qint64 first = state.favoriteLists.front().id;
    EXPECT_EQ(state.activeFavoriteListID, first);
    EXPECT_EQ(stored(), first);

    // The list is created through a separate store on the same database, so the state has to
    // reload to pick it up. The id passed along asks for it to become active.
    const qint64 second = FavoriteListStore(state.database()).createFavoriteList(QStringLiteral("Doors"), {}).id;
    state.reloadFavoriteLists(second);
    EXPECT_EQ(state.activeFavoriteListID, second);
    EXPECT_EQ(stored(), second);

    // A remembered list that is gone gives way to the first one, which is remembered instead.
    FavoriteListStore(state.database()).deleteFavoriteList(second);
    state.reloadFavoriteLists(std::nullopt);
    EXPECT_EQ(state.activeFavoriteListID, first);
    EXPECT_EQ(stored(), first);

    // No list has this id, so the selection must change neither the active list nor the stored id.
    state.selectFavoriteList(first + 1000);
    EXPECT_EQ(state.activeFavoriteListID, first);
    EXPECT_EQ(stored(), first);

    // Without lists nothing is active and the remembered id stays for a list that may come back.
    FavoriteListStore(state.database()).deleteFavoriteList(first);
    state.reloadFavoriteLists(std::nullopt);
    EXPECT_FALSE(state.activeFavoriteListID);
    EXPECT_EQ(stored(), first);
}

TEST_F(AppStateTest, NeighbourPrefetchSkipsEmptyFiles) {
    AppState state;
    std::vector<std::vector<std::filesystem::path>> calls;
    state.waveformPrefetchHandler = [&](const std::vector<std::filesystem::path>& urls) { calls.push_back(urls); };
    // Its file size is left at the default, which is what marks it as empty for the prefetch.
    AudioRecord empty;
    empty.path = QStringLiteral("/sounds/empty.wav");
    AudioRecord sound;
    sound.path = QStringLiteral("/sounds/door.wav");
    sound.fileSize = 1200;
    // With nothing left after filtering, the handler must not be called at all, not even with an
    // empty vector.
    state.prefetchNeighbors({empty, empty});
    EXPECT_TRUE(calls.empty());
    state.prefetchNeighbors({empty, sound});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front(), std::vector<std::filesystem::path>({"/sounds/door.wav"}));
}

TEST_F(AppStateTest, TransferDestinationByMode) {
    AppState state;
    std::optional<AppState::DestinationResult> answer;
    const auto resolve = [&] {
        // Clears the previous answer so that an old result cannot pass for a new one.
        answer.reset();
        state.resolveTransferDestination(std::nullopt, [&](const AppState::DestinationResult& result) { answer = result; });
        EXPECT_TRUE(answer.has_value());  // at once
    };
    resolve();
    // With no mode stored, the answer is a success that holds no folder, which differs from the
    // error alternative below.
    ASSERT_TRUE(std::holds_alternative<std::optional<std::filesystem::path>>(*answer));
    EXPECT_FALSE(std::get<std::optional<std::filesystem::path>>(*answer));

    // SetUp removed both the folder and its bookmark, so this mode has nothing to point to. The
    // error must arrive through the callback as an exception_ptr, not be thrown by the call.
    Preferences::standard().set(TransferDestinationPreferences::modeKey, QStringLiteral("customFolder"));
    resolve();
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(*answer));
    EXPECT_THROW(std::rethrow_exception(std::get<std::exception_ptr>(*answer)), TransferDestinationError);
}

TEST_F(AppStateTest, CatalogueThatCannotBeOpenedEndsConstructionFirst) {
    std::filesystem::create_directories(profile.support);
    QFile file(QString::fromStdString((profile.support / "lumeret.sqlite").string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 20 characters repeated 300 times make 6000 bytes, well beyond SQLite's 100-byte header, so
    // the file cannot pass for a new, empty database.
    const QByteArray garbage = QByteArray("garbage, not SQLite ").repeated(300);
    file.write(garbage);
    file.close();

    EXPECT_THROW(AppState {}, DatabaseError);
    StartupTrace::mark(QStringLiteral("terminateBegin"));  // writes the trace out
    const QStringList labels = apptest::traceLabels(profile.root);
    EXPECT_TRUE(labels.contains("terminateBegin"));
    // The missing label shows that construction ended before the database was reported ready,
    // while terminateBegin proves the trace itself was written.
    EXPECT_FALSE(labels.contains("databaseReady"));
    // The unreadable catalogue must survive byte for byte: a failed opening may not replace or
    // reset the user's file.
    EXPECT_EQ(apptest::fileBytes(profile.support / "lumeret.sqlite"), garbage);
}

}  // namespace
}  // namespace lumeret
