#include "selfcheck/CheckModes.h"

#include "selfcheck/bench/TransferBenchmark.h"
#include "selfcheck/bench/WaveformBenchmark.h"
#include "selfcheck/core/SelfCheck.h"
#include "selfcheck/kit/ConsoleLines.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/probes/Issue12LiveProbe.h"
#include "selfcheck/transport/PTSLTransportSelfCheck.h"

#include <QApplication>
#include <QFile>

namespace lumeret {

namespace {

// A flag's value as the file path it names.
std::filesystem::path pathValue(const QString& value) { return std::filesystem::path(QFile::encodeName(value).toStdString()); }

}  // namespace

int runCheckMode(int& argc, char** argv, const CommandLineChoice& choice,
                 const std::function<void(const QStringList& values)>& body) {
    QApplication application(argc, argv);
    try {
        body(choice.values);
    } catch (...) {
        printNote(CommandLineDispatch::failurePrefix(*choice.mode) + SelfCheckError::textForm(std::current_exception()));
        return 1;
    }
    if (const QString success = CommandLineDispatch::successText(*choice.mode); !success.isEmpty()) {
        printLine(success);
    }
    return 0;
}

CheckModeRunners checkModeRunners() {
    CheckModeRunners runners;
    runners[CheckMode::selfTest] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList&) { SelfCheck::run(); });
    };
    runners[CheckMode::issue12LiveSpot] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        QStringList arguments;
        for (int i = 0; i < argc; ++i) {
            arguments << QString::fromLocal8Bit(argv[i]);
        }
        return runCheckMode(argc, argv, choice, [&](const QStringList&) { Issue12LiveProbe::run(arguments); });
    };
    runners[CheckMode::verifyPTSLTransport] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList&) { PTSLTransportSelfCheck::run(); });
    };
    runners[CheckMode::publishBenchmark] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList&) { TransferBenchmark::run(); });
    };
    runners[CheckMode::waveformBench] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList& values) {
            // An unknown level runs as if none were given.
            const auto level = values.size() > 1 ? WaveformBenchmark::resolution(values[1]) : std::nullopt;
            WaveformBenchmark::run(pathValue(values[0]), level);
        });
    };
    runners[CheckMode::waveformShots] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice, [](const QStringList& values) {
            WaveformBenchmark::shots(pathValue(values[0]), pathValue(values[1]));
        });
    };
    return runners;
}

}  // namespace lumeret
