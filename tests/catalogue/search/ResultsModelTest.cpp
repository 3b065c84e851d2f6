#include "CatalogueFixture.h"
#include "DiagnosticsCapture.h"

#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/store/Database.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <mutex>
#include <thread>

namespace lumeret {
namespace {

using namespace lumeret::testing;

// Inserts rows named prefix-00000.wav ... so that file-name order is id order.
void populate(Database& database, qint64 library, int rows, const QString& prefix = QStringLiteral("rain")) {
    database.queue().sync([&] {
        database.execute("BEGIN;");
        Statement insert = database.prepare(
            "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,description) "
            "VALUES(?,?,?,'wav',100,1,?);");
        for (int i = 0; i < rows; ++i) {
            const QString name = QStringLiteral("%1-%2.wav").arg(prefix).arg(i, 5, 10, QLatin1Char('0'));
            insert.reset();
            insert.bindInt64(1, library);
            insert.bindText(2, QStringLiteral("/lib/") + name);
            insert.bindText(3, name);
            insert.bindText(4, prefix + QStringLiteral(" ambience"));
            database.checkDone(insert.step());
        }
        database.execute("COMMIT;");
    });
}

SearchQuery textQuery(const QString& text) {
    SearchQuery query;
    query.text = text;
    return query;
}

class ResultsModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        library = addLibrary(database, QStringLiteral("Lib"), QStringLiteral("/lib"));
        model.onReset = [this] { events.append(QStringLiteral("reset")); };
        model.onPreview = [this](qint64 rows) { events.append(QStringLiteral("preview %1").arg(rows)); };
        model.onRowsLoaded = [this](const ContinuousResultsModel::RowIndexes& rows) {
            events.append(rows.empty() ? QStringLiteral("loaded none")
                                       : QStringLiteral("loaded %1-%2").arg(rows.front()).arg(rows.back()));
        };
        model.onRowsChanged = [this](const ContinuousResultsModel::RowIndexes& rows) {
            QStringList text;
            for (qint64 row : rows) {
                text.append(QString::number(row));
            }
            events.append(QStringLiteral("changed ") + text.join(QLatin1Char(',')));
        };
        model.onError = [this](std::exception_ptr) { events.append(QStringLiteral("error")); };
    }

    // Pumps the main queue until the condition holds; false after 20 s (a loaded CI machine).
    bool pumpUntil(const std::function<bool()>& condition) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 20000) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Until work queued so far on the search queue has answered: a probe window load cannot pass it.
    void search(const SearchQuery& query, bool retaining = false) {
        model.update(query, retaining);
        ASSERT_TRUE(pumpUntil([&] { return !model.isSearching(); }));
    }

    bool windowLoaded(qint64 start) {
        const auto starts = model.loadedWindowStarts();
        return std::find(starts.begin(), starts.end(), start) != starts.end();
    }

    Database database{QStringLiteral(":memory:")};
    qint64 library = 0;
    DiagnosticsCapture diagnostics;
    ContinuousResultsModel model{database};
    QStringList events;
};

TEST_F(ResultsModelTest, SearchDeliversPreviewThenTotal) {
    populate(database, library, 450);
    model.update(textQuery(QStringLiteral("rain")), false);
    EXPECT_EQ(events, QStringList{"reset"});
    EXPECT_TRUE(model.isSearching());
    ASSERT_TRUE(pumpUntil([&] { return !model.isSearching(); }));
    EXPECT_EQ(events, (QStringList{"reset", "reset", "preview 200", "reset"}));
    EXPECT_EQ(model.count(), 450);
    ASSERT_TRUE(model.cachedRecord(199).has_value());
    EXPECT_EQ(model.cachedRecord(199)->filename, QStringLiteral("rain-00199.wav"));
    EXPECT_FALSE(model.cachedRecord(200).has_value());

    const auto operations = diagnostics.operations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].action, QStringLiteral("search"));
    EXPECT_EQ(operations[0].startFields, (DiagnosticDetails{{"terms", "1"}, {"libraries", "0"}}));
    EXPECT_EQ(operations[0].steps, (QStringList{"window", "count"}));
    EXPECT_EQ(operations[0].result, QStringLiteral("success"));
    EXPECT_EQ(operations[0].finishFields.value("count"), QStringLiteral("450"));
}

TEST_F(ResultsModelTest, EmptyFirstWindowGivesNoPreview) {
    populate(database, library, 10);
    search(textQuery(QStringLiteral("zzz")));
    EXPECT_EQ(events, (QStringList{"reset", "reset"}));
    EXPECT_EQ(model.count(), 0);
}

TEST_F(ResultsModelTest, NewerSearchSupersedesTheRunningOne) {
    populate(database, library, 3000);
    model.update(textQuery(QStringLiteral("rain")), false);
    model.update(textQuery(QStringLiteral("zzz")), false);
    ASSERT_TRUE(pumpUntil([&] { return !model.isSearching(); }));
    EXPECT_EQ(events, (QStringList{"reset", "reset", "reset"}));
    EXPECT_EQ(model.count(), 0);
    const auto operations = diagnostics.operations();
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[0].result, QStringLiteral("superseded"));
    EXPECT_FALSE(operations[0].failed);
    EXPECT_EQ(operations[1].result, QStringLiteral("success"));
}

// A search that finished on its queue before the next one began has its answers already posted to the
// main queue, where no cancellation reaches them: only the generation keeps them out.
TEST_F(ResultsModelTest, AnswersAlreadyPostedForAReplacedSearchAreDropped) {
    populate(database, library, 300, QStringLiteral("rain"));
    populate(database, library, 50, QStringLiteral("door"));
    model.update(textQuery(QStringLiteral("rain")), false);
    QElapsedTimer timer;
    timer.start();
    const auto counting = [&] {
        const auto operations = diagnostics.operations();
        return !operations.empty() && operations[0].steps.contains(QStringLiteral("count"));
    };
    while (!counting() && timer.elapsed() < 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(counting());
    // The count of 350 rows and the posts take far less; the main queue is not served meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    events.clear();
    model.update(textQuery(QStringLiteral("door")), false);
    ASSERT_TRUE(pumpUntil([&] { return !model.isSearching(); }));
    EXPECT_EQ(events, (QStringList{"reset", "reset", "preview 50", "reset"}));
    EXPECT_EQ(model.count(), 50);
    ASSERT_TRUE(model.cachedRecord(0).has_value());
    EXPECT_EQ(model.cachedRecord(0)->filename, QStringLiteral("door-00000.wav"));
}

TEST_F(ResultsModelTest, RetainedContentStaysUntilTheNewRowsArrive) {
    populate(database, library, 500);
    populate(database, library, 50, QStringLiteral("wind"));
    search(textQuery(QStringLiteral("rain")));
    events.clear();

    model.update(textQuery(QStringLiteral("wind")), true);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(model.isShowingPreviousResults());
    EXPECT_EQ(model.count(), 500);
    EXPECT_EQ(model.record(300), std::nullopt);  // window loads are refused meanwhile
    EXPECT_TRUE(model.loadingWindowStarts().empty());
    ASSERT_TRUE(pumpUntil([&] { return !model.isSearching(); }));
    EXPECT_EQ(events, (QStringList{"reset", "preview 50", "reset"}));
    EXPECT_FALSE(model.isShowingPreviousResults());
    EXPECT_EQ(model.count(), 50);
    EXPECT_EQ(model.loadedWindowStarts(), std::vector<qint64>{0});
    EXPECT_EQ(model.cachedRecord(0)->filename, QStringLiteral("wind-00000.wav"));

    // With nothing shown, retaining behaves like a plain update.
    search(textQuery(QStringLiteral("zzz")));
    events.clear();
    model.update(textQuery(QStringLiteral("rain")), true);
    EXPECT_EQ(events, QStringList{"reset"});
    EXPECT_FALSE(model.isShowingPreviousResults());
    ASSERT_TRUE(pumpUntil([&] { return !model.isSearching(); }));
}

TEST_F(ResultsModelTest, RecordRequestsItsWindowOnce) {
    populate(database, library, 1000);
    search(SearchQuery{});
    events.clear();
    EXPECT_EQ(model.record(-1), std::nullopt);
    EXPECT_EQ(model.record(1000), std::nullopt);
    EXPECT_TRUE(model.loadingWindowStarts().empty());

    model.preload(0, 30);
    EXPECT_EQ(model.relevantWindowStarts(), (std::set<qint64>{-200, 0, 200}));
    EXPECT_EQ(model.loadingWindowStarts(), std::set<qint64>{200});
    EXPECT_EQ(model.record(250), std::nullopt);
    EXPECT_EQ(model.loadingWindowStarts(), std::set<qint64>{200});
    ASSERT_TRUE(pumpUntil([&] { return windowLoaded(200); }));
    EXPECT_EQ(events, QStringList{"loaded 200-399"});
    EXPECT_TRUE(model.loadingWindowStarts().empty());
    EXPECT_EQ(model.record(250)->filename, QStringLiteral("rain-00250.wav"));
}

TEST_F(ResultsModelTest, WindowOutsideTheRelevantSetIsNotRead) {
    populate(database, library, 1000);
    search(SearchQuery{});
    model.preload(0, 30);
    ASSERT_TRUE(pumpUntil([&] { return windowLoaded(200); }));
    events.clear();
    EXPECT_EQ(model.record(800), std::nullopt);
    EXPECT_EQ(model.loadingWindowStarts(), std::set<qint64>{800});
    ASSERT_TRUE(pumpUntil([&] { return model.loadingWindowStarts().empty(); }));
    EXPECT_FALSE(windowLoaded(800));
    EXPECT_TRUE(events.isEmpty());
    for (const auto& operation : diagnostics.operations()) {
        EXPECT_NE(operation.startFields.value(QStringLiteral("offset")), QStringLiteral("800"));
    }
}

TEST_F(ResultsModelTest, PreloadEvictsDistantWindows) {
    populate(database, library, 6000);
    search(SearchQuery{});
    // Windows that arrive after an eviction are still stored, so this leaves 3600..5800 loaded.
    model.preload(3800, 6000);
    ASSERT_TRUE(pumpUntil([&] { return model.loadingWindowStarts().empty(); }));
    ASSERT_EQ(model.loadedWindowStarts().size(), 12u);
    model.preload(5000, 5030);
    const auto starts = model.loadedWindowStarts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), 4400);
    EXPECT_EQ(starts.back(), 5600);
    EXPECT_EQ(starts.size(), 7u);
}

TEST_F(ResultsModelTest, LateWindowOfAReplacedSearchIsDropped) {
    populate(database, library, 1000);
    search(SearchQuery{});
    model.preload(0, 30);
    // Let the window work finish on the search queue without serving the main queue.
    QElapsedTimer timer;
    timer.start();
    auto windowFinished = [&] {
        for (const auto& operation : diagnostics.operations()) {
            if (operation.action == QStringLiteral("search_window") && operation.finished) {
                return true;
            }
        }
        return false;
    };
    while (!windowFinished() && timer.elapsed() < 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(windowFinished());
    events.clear();
    model.update(textQuery(QStringLiteral("rain")), false);
    ASSERT_TRUE(pumpUntil([&] { return !model.isSearching(); }));
    EXPECT_EQ(events, (QStringList{"reset", "reset", "preview 200", "reset"}));
    EXPECT_FALSE(windowLoaded(200));
}

TEST_F(ResultsModelTest, FailedWindowIsReportedAndCanBeLoadedAgain) {
    populate(database, library, 200, QStringLiteral("a"));
    const qint64 other = addLibrary(database, QStringLiteral("Other"), QStringLiteral("/other"));
    populate(database, other, 100, QStringLiteral("b"));
    search(SearchQuery{});
    ASSERT_EQ(model.count(), 300);
    // Rows of the second library now fail while they are read.
    run(database, "CREATE TEMP VIEW libraries AS SELECT id, CASE WHEN id=2 THEN json_extract('{bad','$') ELSE name END "
                  "AS name FROM main.libraries;");
    events.clear();
    model.preload(200, 230);
    ASSERT_TRUE(pumpUntil([&] { return events.contains(QStringLiteral("error")); }));
    EXPECT_TRUE(model.loadingWindowStarts().empty());
    EXPECT_FALSE(windowLoaded(200));

    run(database, "DROP VIEW temp.libraries;");
    EXPECT_EQ(model.record(250), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return windowLoaded(200); }));
    EXPECT_EQ(model.record(250)->filename, QStringLiteral("b-00050.wav"));
    EXPECT_EQ(events, (QStringList{"error", "loaded 200-299"}));
}

TEST_F(ResultsModelTest, FailedSearchClearsRetainedRows) {
    populate(database, library, 300);
    search(SearchQuery{});
    run(database, "CREATE TEMP VIEW libraries AS SELECT id, json_extract('{bad','$') AS name FROM main.libraries;");
    events.clear();
    model.update(textQuery(QStringLiteral("rain")), true);
    ASSERT_TRUE(pumpUntil([&] { return !model.isSearching(); }));
    EXPECT_EQ(events, (QStringList{"reset", "error"}));
    EXPECT_EQ(model.count(), 0);
    EXPECT_FALSE(model.isShowingPreviousResults());
    EXPECT_TRUE(model.loadedWindowStarts().empty());
    const auto operations = diagnostics.operations();
    EXPECT_TRUE(operations.back().failed);
    EXPECT_EQ(operations.back().steps, QStringList{"window"});
}

TEST_F(ResultsModelTest, SetFavoriteUpdatesEveryLoadedRowWithThePath) {
    addFile(database, fileRow(library, QStringLiteral("/lib/caf\u00E9.wav")));
    addFile(database, fileRow(library, QStringLiteral("/lib/cafe\u0301.wav")));
    addFile(database, fileRow(library, QStringLiteral("/lib/other.wav")));
    search(SearchQuery{});
    events.clear();
    model.setFavorite(true, QStringLiteral("/lib/caf\u00E9.wav"));
    EXPECT_EQ(events, QStringList{"changed 0,1"});
    EXPECT_TRUE(model.cachedRecord(0)->isFavorite);
    EXPECT_TRUE(model.cachedRecord(1)->isFavorite);
    EXPECT_FALSE(model.cachedRecord(2)->isFavorite);
    model.setFavorite(true, QStringLiteral("/lib/none.wav"));
    EXPECT_EQ(events.size(), 1);
}

TEST_F(ResultsModelTest, SilentRefreshReloadsLoadedWindowsOnly) {
    populate(database, library, 1000);
    search(SearchQuery{});
    model.preload(400, 420);
    ASSERT_TRUE(pumpUntil([&] { return model.loadingWindowStarts().empty(); }));
    ASSERT_EQ(model.loadedWindowStarts(), (std::vector<qint64>{0, 200, 400, 600}));
    run(database, "DELETE FROM audio_files WHERE id>300;");
    events.clear();
    model.refreshSilently();
    ASSERT_TRUE(pumpUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{"reset"});
    EXPECT_EQ(model.count(), 300);
    EXPECT_EQ(model.loadedWindowStarts(), (std::vector<qint64>{0, 200}));

    // Nothing loaded: window 0 is read.
    search(textQuery(QStringLiteral("zzz")));
    run(database, "UPDATE audio_files SET description='zzz' WHERE id<=5;");
    events.clear();
    model.refreshSilently();
    ASSERT_TRUE(pumpUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(model.count(), 5);
    EXPECT_EQ(model.loadedWindowStarts(), std::vector<qint64>{0});
}

TEST_F(ResultsModelTest, SilentRefreshDuringASearchEndsTheSearchingState) {
    populate(database, library, 500);
    model.update(textQuery(QStringLiteral("rain")), false);
    model.refreshSilently();
    EXPECT_TRUE(model.isSearching());
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (QStringList{"reset", "reset"}));
    EXPECT_FALSE(model.isSearching());
    EXPECT_EQ(model.count(), 500);
}

TEST_F(ResultsModelTest, DestroyedModelDropsQueuedAnswers) {
    populate(database, library, 500);
    bool called = false;
    {
        ContinuousResultsModel shortLived(database);
        shortLived.onReset = [&] { called = true; };
        shortLived.onPreview = [&](qint64) { called = true; };
        shortLived.update(textQuery(QStringLiteral("rain")), false);
        called = false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 200) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace lumeret
