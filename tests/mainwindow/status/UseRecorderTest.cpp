// Recording a use over a real catalogue, and the failures that are recorded but never shown.
#include "../CatalogueWindow.h"
#include "catalogue/store/Statement.h"
#include "mainwindow/status/UseRecorder.h"

namespace lumeret {
namespace {

using namespace mainwindowtest;

class UseRecorderTest : public CatalogueWindow {};

TEST_F(UseRecorderTest, AUseCountsAndTheRecentsAreTrimmed) {
    for (int i = 0; i < UseRecorder::recentsKept + 5; ++i) controller->recordUse(QStringLiteral("/s/%1.wav").arg(i));
    controller->recordUse("/s/0.wav");
    controller->waitForFileWork();
    EXPECT_EQ(useCount(*database, "/s/0.wav"), 2);
    qint64 recents = 0;
    database->queue().sync([&] {
        Statement statement = database->prepare("SELECT count(*) FROM recents;");
        statement.step();
        recents = statement.int64(0);
    });
    EXPECT_EQ(recents, UseRecorder::recentsKept);
    EXPECT_FALSE(history().contains("recent_write_failed"));
}

TEST_F(UseRecorderTest, FailuresAreRecordedWithTheirOwnContext) {
    QStringList reports;
    const UseRecorder::Report report = [&](const QString& event, const std::exception_ptr& error, const QString& context) {
        EXPECT_TRUE(error);
        reports << event + " / " + context;
    };
    // The trim fails alone: the use is kept and the failure names the trim.
    database->queue().sync([&] {
        database->execute("CREATE TEMP TRIGGER no_trim BEFORE DELETE ON recents BEGIN SELECT RAISE(ABORT, 'no'); END;");
    });
    for (int i = 0; i < UseRecorder::recentsKept + 1; ++i) UseRecorder::recordNow(*database, QStringLiteral("/s/%1.wav").arg(i), report);
    EXPECT_EQ(useCount(*database, "/s/0.wav"), 1);
    EXPECT_EQ(reports, QStringList{"recent_write_failed / Trim recents"});

    // The use itself fails: no trim follows, one record.
    database->queue().sync([&] { database->execute("DROP TRIGGER no_trim; DROP TABLE usage_counts;"); });
    reports.clear();
    UseRecorder::recordNow(*database, "/s/x.wav", report);
    EXPECT_EQ(reports, QStringList{"recent_write_failed / Update favorite list"});

    // Through the window: recorded in the history, never shown.
    controller->recordUse("/s/y.wav");
    controller->waitForFileWork();
    pumpFor(20);
    EXPECT_TRUE(history().contains("recent_write_failed"));
    EXPECT_TRUE(errorContexts.isEmpty());
}

}  // namespace
}  // namespace lumeret
