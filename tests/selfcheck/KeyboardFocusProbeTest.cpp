/*
 * Exercises the keyboard focus probe's harness in two ways: a key event it cannot create must fail
 * promptly without being counted as an assertion, and the QA window must come up at its fixed size
 * and be saved as an image.
 */
#include "selfcheck/probes/KeyboardFocusProbe.h"
#include "fixtures/Snapshots.h"
#include "selfcheck/probes/internal/KeyboardFocusHarness.h"

#include "FailureText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// A key the probe has no key code for ends the run with its failure line at once, uncounted.
TEST(KeyboardFocusProbe, AKeyCodeTheProbeDoesNotKnowFailsWithoutWaiting) {
    AudioShortcutUIProbe::Harness harness;
    QWidget window;
    window.resize(200, 100);
    window.show();
    harness.keyWindow = &window;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(failureText([&] { harness.key(QStringLiteral("q"), 12); }),
              QStringLiteral("assertion(\"could not create QA key event\")"));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(harness.assertions, 0);
}

TEST(KeyboardFocusProbe, QAWindowSnapshot) {
    const std::unique_ptr<QMainWindow> window = AudioShortcutUIProbe::makeQAWindow();
    window->show();
    // Runs the events queued by show() before the central widget's size is read and the window is
    // grabbed.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->centralWidget()->size(), QSize(520, 260));
    const QImage image = window->grab().toImage();
    // The picture is saved, not compared with a reference, so this fails when writing the file
    // fails.
    EXPECT_TRUE(image.save(fixtures::snapshotPath(QStringLiteral("keyboard-focus-qa-window.png"))));
}

}  // namespace
}  // namespace lumeret
