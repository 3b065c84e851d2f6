/*
 * Builds the table that gives each check mode the function that runs it, and holds the frame that
 * all of them but the audio shortcut mode run in. A runner receives the raw arguments and the
 * parsed choice, constructs the QApplication, calls its probe or benchmark with the flag's values,
 * and turns the outcome into an exit status. Failures travel as exceptions up to that frame, so a
 * body reports one by throwing and reports success by returning. Modes that could touch the user's
 * stores first put up guards that last until the body ends. Benchmarks that give back a document
 * write it after the measurement has finished, so a failed run writes no result.
 */
#include "selfcheck/CheckModes.h"

#include "app/settings/LegacySpotSettingsSelfCheck.h"
#include "mainwindow/spot/SpotProgressPanelController.h"
#include "platform/Preferences.h"
#include "platform/RuntimeProfile.h"
#include "selfcheck/bench/BenchmarkSupport.h"
#include "selfcheck/bench/DiagnosticsBenchmark.h"
#include "selfcheck/bench/ExtendedBenchmark.h"
#include "selfcheck/bench/IndexBenchmark.h"
#include "selfcheck/bench/RealAudioCheck.h"
#include "selfcheck/bench/TransferBenchmark.h"
#include "selfcheck/bench/WaveformBenchmark.h"
#include "selfcheck/core/SelfCheck.h"
#include "selfcheck/diagnostics/DiagnosticSelfCheck.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/ConsoleLines.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/probes/BrandUIProbe.h"
#include "selfcheck/probes/Issue12LiveProbe.h"
#include "selfcheck/probes/KeyboardFocusProbe.h"
#include "selfcheck/probes/PlaybackProbe.h"
#include "selfcheck/probes/SpotCancelProbe.h"
#include "selfcheck/transport/PTSLTransportSelfCheck.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace lumeret {

// No event loop is started here: the body runs directly, with the application object alive around
// it, and a body that needs events has to pump them itself. `argc` is passed on by reference
// because QApplication keeps that reference for its whole life and may lower the count when it
// takes out options of its own. `choice.mode` must hold a value, since both the failure and the
// success text are looked up by it.
int runCheckMode(int& argc, char** argv, const CommandLineChoice& choice,
                 const std::function<void(const QStringList& values)>& body, const QString* successSuffix) {
    QApplication application(argc, argv);
    try {
        body(choice.values);
    } catch (...) {
        // Catches everything, so that no error leaves the process without its prefix and status 1.
        // The text has to be made inside this handler, because std::current_exception() is null
        // once it ends.
        printNote(CommandLineDispatch::failurePrefix(*choice.mode) + SelfCheckError::textForm(std::current_exception()));
        return 1;
    }
    // A mode with an empty success text prints nothing at all, even when a suffix was passed.
    if (const QString success = CommandLineDispatch::successText(*choice.mode); !success.isEmpty()) {
        // The suffix is read only now, after the body, which is why it comes as a pointer to a
        // string the body may still fill.
        printLine(successSuffix ? success + *successSuffix : success);
    }
    return 0;
}

// The runners capture nothing, so the table stays valid after this function returns. Where a
// runner uses at() or [] the flag must have delivered that value; value(0) is used where it may be
// absent and then gives an empty string.
CheckModeRunners checkModeRunners() {
    CheckModeRunners runners;
    runners[CheckMode::selfTest] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList&) { SelfCheck::run(); });
    };
    runners[CheckMode::issue12LiveSpot] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        // The whole command line, program name included, is copied before runCheckMode constructs
        // the QApplication, which may remove options it recognises from argv. The body can hold
        // the list by reference because runCheckMode returns before the list goes.
        QStringList arguments;
        for (int i = 0; i < argc; ++i) {
            arguments << QString::fromLocal8Bit(argv[i]);
        }
        return runCheckMode(argc, argv, choice, [&](const QStringList&) { Issue12LiveProbe::run(arguments); });
    };
    runners[CheckMode::verifyAudioShortcuts] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        // The probe runs a second after the event loop starts, so the display has settled, and prints
        // its own success line.
        QApplication application(argc, argv);
        // Starts as failure, so a loop that ends before the probe has succeeded still gives status
        // 1.
        int status = 1;
        // With the application as context object the callback runs on its thread and is dropped if
        // the application goes first. The captured locals outlive it because exec() below does not
        // return until the loop ends.
        QTimer::singleShot(1000, &application, [&] {
            try {
                AudioShortcutUIProbe::run(choice.values.value(0));
                status = 0;
            } catch (...) {
                // The error is handled here because an exception must not pass through Qt's event
                // loop; this mode therefore repeats the failure half of runCheckMode.
                printNote(CommandLineDispatch::failurePrefix(*choice.mode) +
                                      SelfCheckError::textForm(std::current_exception()));
            }
            // Reached after success and failure alike, so the loop does not go on waiting once the
            // probe is over.
            QCoreApplication::exit(status);
        });
        QApplication::exec();
        return status;
    };
    runners[CheckMode::verifyPTSLTransport] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList&) { PTSLTransportSelfCheck::run(); });
    };
    runners[CheckMode::verifyPlayback] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice,
                            [](const QStringList& values) { PlaybackProbe::run(localPath(values.at(0))); });
    };
    runners[CheckMode::verifyPlaybackEnd] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice,
                            [](const QStringList& values) { PlaybackProbe::runToEnd(localPath(values.at(0))); });
    };
    runners[CheckMode::verifySpotCancel] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList&) { SpotCancelProbe::run(); });
    };
    runners[CheckMode::verifyBrandUI] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList& values) { BrandUIProbe::run(values.at(0)); });
    };
    runners[CheckMode::diagnosticsBenchmark] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList& values) {
            // Whatever the production code records besides the benchmark's own store stays private.
            const PrivateDiagnostics diagnostics;
            BenchmarkSupport::writeJSON(values.at(0), DiagnosticBenchmark::run(), false);
        });
    };
    runners[CheckMode::benchmarkIndex] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList& values) {
            const PrivateDiagnostics diagnostics;
            // The first value is the input and the second the output. The atomic write means that
            // a reader of the output path finds either the earlier document or the complete new
            // one.
            BenchmarkSupport::writeJSON(values.at(1), RegressionBenchmark::run(values.at(0)), true);
        });
    };
    runners[CheckMode::benchmarkExtended] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList& values) {
            const PrivateDiagnostics diagnostics;
            BenchmarkSupport::writeJSON(values.at(2), ExtendedRegressionBenchmark::run(values.at(0), values.at(1)), false);
        });
    };
    runners[CheckMode::verifyRealAudio] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        // Declared outside the body because runCheckMode reads it after the body has returned. A
        // result of 12 elements, for example, puts "12" behind the success text.
        QString records;
        return runCheckMode(
            argc, argv, choice,
            [&](const QStringList& values) {
                // Held to the end of the body, so the guard covers the check and the writing of
                // its result.
                const PrivateDiagnostics diagnostics;
                const nlohmann::json result = RealAudioCheck::run(values.at(0));
                BenchmarkSupport::writeJSON(values.at(1), result, false);
                records = QString::number(result.size());
            },
            &records);
    };
    runners[CheckMode::verifyExchangeExport] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList& values) {
            const PrivateDiagnostics diagnostics;
            // The flag tells the two exchange modes apart: true here for export, false in the
            // import mode below. A second value is optional and is passed as nullopt when it was
            // not given.
            RealAudioCheck::exchange(values.at(0), true,
                                     values.size() > 1 ? std::optional<QString>(values.at(1)) : std::nullopt);
        });
    };
    runners[CheckMode::verifyExchangeImport] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList& values) {
            const PrivateDiagnostics diagnostics;
            RealAudioCheck::exchange(values.at(0), false, std::nullopt);
        });
    };
    runners[CheckMode::publishBenchmark] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList&) { TransferBenchmark::run(); });
    };
    runners[CheckMode::waveformBench] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList& values) {
            // An unknown level runs as if none were given.
            const auto level = values.size() > 1 ? WaveformBenchmark::resolution(values[1]) : std::nullopt;
            WaveformBenchmark::run(localPath(values[0]), level);
        });
    };
    runners[CheckMode::waveformShots] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList& values) {
            WaveformBenchmark::shots(localPath(values[0]), localPath(values[1]));
        });
    };
    // The Settings window's legacy Spot selector, then the spot progress card's timing rules; one prefix
    // for both, so the line does not say which failed. It also runs without a test profile, so what the
    // window reads and stores and what the card records stay in a suite and a store of the run's own.
    runners[CheckMode::verifySpotProgress] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList&) {
            const PrivateDiagnostics diagnostics;
            // The fresh UUID in the name keeps two runs at the same time from sharing one suite.
            IsolatedPreferences suite(QStringLiteral("Lumeret.SpotProgressCheck.") + newUUIDText());
            // Declared after the suite it points into, so it is destroyed first and the standard
            // preferences are back before the suite goes.
            const Preferences::StandardOverride preferences(suite.preferences());
            std::optional<std::filesystem::path> output;
            // Without a data root `output` stays empty and the check gets no image path. With a
            // root of /tmp/p it is /tmp/p/UI/legacy-spot-settings.png.
            if (const auto root = RuntimeProfile::dataRoot()) {
                output = localPath(*root) / "UI" / "legacy-spot-settings.png";
            }
            LegacySpotSettingsSelfCheck::run(output);
            // This check returns its problem instead of throwing it, so the text is turned into an
            // exception for runCheckMode to report. It is not reached when the settings check
            // above throws.
            if (const auto problem = SpotProgressPanelController::runSelfCheck()) {
                throw std::runtime_error(problem->toStdString());
            }
        });
    };
    runners[CheckMode::diagnosticsSelfTest] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice,
                            [](const QStringList& values) { DiagnosticSelfCheck::run(values.value(0)); });
    };
    return runners;
}

}  // namespace lumeret
