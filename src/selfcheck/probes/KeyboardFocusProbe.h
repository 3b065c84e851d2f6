#pragma once

#include <QString>

#include <memory>

class QMainWindow;

namespace lumeret::AudioShortcutUIProbe {

// The live keyboard-focus probe: real key and mouse events through the application's own event path
// into the shortcut router, first in a QA window of its own, then in a real main window on a fixture
// library of the test profile. Writes the report to `output` and prints the summary line. Refuses
// without a test data root; the shortcut map it runs on is volatile (the user's bindings are neither
// read nor written). Main thread, with a running display. Throws SelfCheckError, or the failing
// operation's error unchanged, after its clean-up.
void run(const QString& output);

// The QA window with its nine views, as the probe lays it out (for its picture).
std::unique_ptr<QMainWindow> makeQAWindow();

}  // namespace lumeret::AudioShortcutUIProbe
