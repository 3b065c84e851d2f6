/*
 * Checks how missing-file marks are asked for, answered, invalidated and bounded. In most tests a
 * manual runner supplies both the job queue and the existence answers, so the test decides when a
 * job runs and when its answer is delivered through the event loop. The last test uses the default
 * construction with a real file and polls until nothing is pending.
 */
#include "mainwindow/results/FileAvailability.h"

#include "fixtures/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

using namespace lumeret;

namespace {

// Jobs wait in a queue until the test runs them; existence answers come from a table.
struct ManualRunner {
    std::deque<FileAvailability::Job> jobs;
    QSet<QString> present;
    // Counts existence tests really made, which can be fewer than the jobs run.
    int tests = 0;

    // Both lambdas capture this runner, so it must outlive the returned object; the tests declare
    // the runner first.
    std::unique_ptr<FileAvailability> make() {
        return std::make_unique<FileAvailability>([this](FileAvailability::Job job) { jobs.push_back(std::move(job)); },
                                                  [this](const QString& path) {
                                                      ++tests;
                                                      return present.contains(path);
                                                  });
    }
    void runAll() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        // Answers come back as events, so running the jobs alone would leave the marks unchanged.
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST(FileAvailability, OneTestInFlightPerPathAndMissingMarks) {
    ManualRunner runner;
    runner.present = {"/here.wav"};
    auto files = runner.make();
    int redraws = 0;
    files->onMissingFound = [&] { ++redraws; };

    // A path not yet tested counts as present; asking is what queues its test.
    EXPECT_FALSE(files->isMissing("/gone.wav"));
    EXPECT_FALSE(files->isMissing("/gone.wav"));  // the same path: no second test
    EXPECT_FALSE(files->isMissing("/here.wav"));
    EXPECT_EQ(runner.jobs.size(), 2u);
    runner.runAll();
    EXPECT_EQ(runner.tests, 2);
    EXPECT_TRUE(files->isMissing("/gone.wav"));
    EXPECT_FALSE(files->isMissing("/here.wav"));
    EXPECT_EQ(redraws, 1);  // only a missing file redraws
    EXPECT_EQ(files->pendingCount(), 0);
    EXPECT_TRUE(runner.jobs.empty());
}

TEST(FileAvailability, AnswersAfterAnInvalidationChangeNothing) {
    ManualRunner runner;
    auto files = runner.make();
    EXPECT_FALSE(files->isMissing("/gone.wav"));
    // The test already ran and its answer is on its way when the marks are invalidated.
    runner.jobs.front()();
    runner.jobs.pop_front();
    // Falls between the job's run and the delivery of its answer, so the late answer must be
    // dropped.
    files->invalidate();
    QCoreApplication::processEvents();
    EXPECT_EQ(files->cachedCount(), 0);
    // A test queued before the invalidation never runs.
    EXPECT_FALSE(files->isMissing("/other.wav"));
    files->invalidate();
    runner.runAll();
    // Still the one test of /gone.wav: the job for /other.wav was taken from the queue but made no
    // existence test.
    EXPECT_EQ(runner.tests, 1);
    EXPECT_EQ(files->cachedCount(), 0);
    // After the invalidation the path is tested again.
    EXPECT_FALSE(files->isMissing("/gone.wav"));
    runner.runAll();
    EXPECT_TRUE(files->isMissing("/gone.wav"));
}

TEST(FileAvailability, CacheIsEmptiedAtItsBound) {
    ManualRunner runner;
    auto files = runner.make();
    for (int i = 0; i < FileAvailability::cacheLimit; ++i) {
        files->isMissing(QStringLiteral("/f/%1.wav").arg(i));
    }
    runner.runAll();
    EXPECT_EQ(files->cachedCount(), FileAvailability::cacheLimit);
    files->isMissing("/f/one-more.wav");
    runner.runAll();
    // The entry past the bound empties the cache before it is stored, leaving 1 and not cacheLimit
    // + 1.
    EXPECT_EQ(files->cachedCount(), 1);
    EXPECT_TRUE(files->isMissing("/f/one-more.wav"));
}

TEST(FileAvailability, RealChecksOnThePool) {
    fixtures::TempDir dir;
    const QString present = QString::fromStdString((dir / "a.wav").string());
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    FileAvailability files;
    int found = 0;
    files.onMissingFound = [&] { ++found; };
    files.isMissing(present);
    files.isMissing(present + ".missing");
    // Bounded wait: 200 turns of up to 10 ms of events and 5 ms of sleep, about 3 seconds.
    for (int i = 0; i < 200 && files.pendingCount() > 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    EXPECT_FALSE(files.isMissing(present));
    EXPECT_TRUE(files.isMissing(present + ".missing"));
    EXPECT_EQ(found, 1);
}
