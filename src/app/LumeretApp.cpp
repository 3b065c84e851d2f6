#include "app/LumeretApp.h"

#include "app/AppDelegate.h"
#include "app/CommandLineDispatch.h"
#include "app/SingleInstance.h"
#include "app/legal/EULAConsent.h"
#include "diagnostics/ApplicationServices.h"
#include "platform/BundleInfo.h"
#include "platform/ProcessSignals.h"
#include "platform/RuntimeProfile.h"
#include "platform/StartupTrace.h"
#include "platform/Storage.h"
#include "platform/TerminationSignals.h"
#include "platform/ui/AppIcon.h"
#include "spot/SpotCancellation.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace lumeret {

namespace {

void writeLine(std::FILE* stream, const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// A check mode has no windows; a cancel of the running spot still reaches the renderer, as it does in
// the windowed application.
class CheckModeServices final : public WindowlessApplicationServices {
public:
    void checkSpotCancelled(DiagnosticArea area) const override { SpotCancellation::checkCancelled(area); }
};

// The legal window's layout probe, off screen.
int verifyEULALayout(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        const QString summary = EULAConsent::runLayoutProbe();
        writeLine(stdout, CommandLineDispatch::successText(CheckMode::verifyEULALayout) + summary);
        return 0;
    } catch (const std::exception& error) {
        writeLine(stderr, CommandLineDispatch::failurePrefix(CheckMode::verifyEULALayout) + QString::fromUtf8(error.what()));
        return 1;
    }
}

int refuse(const CommandLineChoice& usage) {
    writeLine(stderr, QStringLiteral("lumeret: ") + usage.message);
    return 2;
}

int runApplication(int argc, char** argv) {
    QApplication::setApplicationName(QStringLiteral("Lumeret"));
    // Qt takes the options it reads (-style, -platform, -reverse, under X11 -name and -geometry…) out
    // of the arguments; what is left must be the program's.
    QApplication application(argc, argv);
    QStringList remaining;
    for (int i = 0; i < argc; ++i) {
        remaining << QString::fromLocal8Bit(argv[i]);
    }
    if (const auto refusal = CommandLineDispatch::refuseUnknown(remaining)) {
        return refuse(*refusal);
    }
    // The desktop matches the windows to the installed entry and shows the icon drawn for each size.
    QGuiApplication::setDesktopFileName(BundleInfo::applicationId);
    QApplication::setWindowIcon(AppIcon::icon());
    // Quitting goes through the delegate, which may keep the application open.
    QApplication::setQuitOnLastWindowClosed(false);

    // One program per data folder: two windows on one catalogue would each show a stale view. The
    // guard is taken before the launch moves an earlier installation's folder into the data folder's
    // place, so only one start moves it and a later one is sent to it. A start that can take no lock
    // cannot tell whether another runs, so it says what is in the way and ends.
    SingleInstance instance(Storage::location(Storage::Directory::applicationSupport, RuntimeProfile::dataRoot()));
    if (!instance.isPrimary()) {
        // Started from a launcher, standard error is seen by nobody: a display gets a window too.
        const QString platform = QGuiApplication::platformName();
        const bool display = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
        return instance.refusal().isEmpty() ? instance.deferToPrimary(display) : instance.reportRefusal(display);
    }

    AppDelegate delegate;
    instance.onActivate = [&delegate] { delegate.bringWindowForward(); };
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &delegate, [&delegate] {
        if (AppDelegate::applicationShouldTerminateAfterLastWindowClosed()) {
            delegate.terminate(0);
        }
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });
    // A logout, a shutdown, a closed terminal or Ctrl+C ends the run as Quit does, saving what Quit
    // saves and closing the session, so the next start does not take it for a crash.
    bool sessionEnding = false;
    const TerminationSignals sessionEnd([&delegate, &sessionEnding](int) {
        if (!std::exchange(sessionEnding, true)) delegate.terminate(0, AppDelegate::QuitRequest::sessionEnd);
    });
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int loopStatus = QApplication::exec();
    delegate.applicationWillTerminate();
    // A request that arrived while quitting finds no window to bring forward.
    instance.onActivate = nullptr;
    return loopStatus != 0 ? loopStatus : delegate.exitStatus();
}

}  // namespace

int LumeretApp::main(int argc, char** argv, const CheckModeRunners& checks) {
    StartupTrace::mark(QStringLiteral("main"));
    ignoreSigpipe();
    RuntimeProfile::configurePreferences();

    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const CommandLineChoice choice =
        CommandLineDispatch::choose(arguments, RuntimeProfile::dataRoot(), BundleInfo::main().infoDictionary());
    switch (choice.kind) {
    case CommandLineChoice::Kind::silentFailure:
        return 1;
    case CommandLineChoice::Kind::usageError:
        return refuse(choice);
    case CommandLineChoice::Kind::help:
        // A help that did not reach its reader (a full disk, a closed output) is no success.
        if (std::fputs(choice.message.toLocal8Bit().constData(), stdout) < 0 || std::fflush(stdout) != 0) {
            const int error = errno;
            writeLine(stderr, QStringLiteral("lumeret: the help could not be written: ") +
                                  QString::fromLocal8Bit(std::strerror(error)));
            return 1;
        }
        return 0;
    case CommandLineChoice::Kind::check: {
        static CheckModeServices services;
        Diagnostics::installApplicationServices(&services);
        if (*choice.mode == CheckMode::verifyEULALayout) {
            return verifyEULALayout(argc, argv);
        }
        if (const auto runner = checks.find(*choice.mode); runner != checks.end()) {
            return runner->second(argc, argv, choice);
        }
        writeLine(stderr, CommandLineDispatch::unavailableText(*choice.mode));
        return 1;
    }
    case CommandLineChoice::Kind::normalStart:
        break;
    }
    return runApplication(argc, argv);
}

}  // namespace lumeret
