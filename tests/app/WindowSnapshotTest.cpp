// Pictures of the shell's windows, kept in the build folder for review.
#include "AppTestProfile.h"
#include "fixtures/Snapshots.h"

#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "app/SupportReportWindow.h"
#include "catalogue/DatabaseError.h"
#include "platform/ui/Theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumeret {
namespace {


// Checks the titles and minimum size, then renders the window to a file and reads the picture
// back, so the writer and the painted content are tested together.
TEST(WindowSnapshot, MainWindowShellIsTitledAndThemed) {
    apptest::InProcessProfile profile;
    AppState state;
    MainWindowShell window(state);
    EXPECT_EQ(window.windowTitle(), "Spot by mervane Audio — Security Test");
    EXPECT_EQ(MainWindowShell::titleFor(false), "Spot by mervane Audio");
    EXPECT_EQ(window.minimumSize(), QSize(720, 480));
    window.show();
    const QString file = fixtures::snapshotPath(QStringLiteral("app-main-window.png"));
    window.writeUISnapshot(file);
    const QImage image(file);
    // This has to stop the test: the pixel check below means nothing on an image that did not
    // load.
    ASSERT_FALSE(image.isNull());
    // The middle of the window is the results list, painted in the theme's row colour.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).rgb(),
              Theme::resolvedColor(Theme::rowEven(), &window).rgb());

    // The writer must throw when the target folder does not exist. ADD_FAILURE is reached only if
    // it returns normally, and the catch then checks the reason it gave.
    try {
        window.writeUISnapshot(QString::fromStdString((profile.folder / "missing" / "w.png").string()));
        ADD_FAILURE() << "a snapshot into a missing folder was reported as written";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("does not exist; no snapshot was written."), std::string::npos);
    }
}

// Builds a report from a database error, shows it, and compares the text made from the same inputs
// by the static function, so no widget has to be searched for its contents.
TEST(WindowSnapshot, StartupErrorWindowShowsTheIssueAndIncident) {
    apptest::InProcessProfile profile;
    const auto error = std::make_exception_ptr(DatabaseError::open(QStringLiteral("The catalogue is damaged.")));
    const SupportReport report = makeSupportReport(error, QStringLiteral("Launch"));
    bool finished = false;
    auto* window = new SupportReportWindow(report, QStringLiteral("The catalogue is damaged."), QStringLiteral("Quit"),
                                           {{"availability", "available_filtered"}, {"exception", "SIGSEGV"}},
                                           [&] { finished = true; });
    window->present();
    const QString text = SupportReportWindow::text(report, QStringLiteral("The catalogue is damaged."),
                                                   {{"availability", "available_filtered"}, {"exception", "SIGSEGV"}});
    EXPECT_TRUE(text.startsWith(report.issue.title + " (" + report.issue.code + ")"));
    EXPECT_TRUE(text.contains("The catalogue is damaged."));
    EXPECT_TRUE(text.contains("Incident: " + report.incidentText()));
    EXPECT_TRUE(text.contains("Optional crash summary:\navailability: available_filtered\nexception: SIGSEGV"));
    // An availability of "unavailable" leaves the crash section out altogether, where
    // "available_filtered" above lists each pair on its own line.
    EXPECT_FALSE(SupportReportWindow::text(report, {}, {{"availability", "unavailable"}}).contains("crash"));

    writeWidgetSnapshot(*window, fixtures::snapshotPath(QStringLiteral("app-startup-error.png")));
    EXPECT_FALSE(QImage(fixtures::snapshotPath(QStringLiteral("app-startup-error.png"))).isNull());
    // Accepting the window runs the callback given to the constructor, which sets the local flag
    // by reference. The flag must therefore outlive the window, which is deleted by hand below.
    window->accept();
    EXPECT_TRUE(finished);
    delete window;
}

}  // namespace
}  // namespace lumeret
