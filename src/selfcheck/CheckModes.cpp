#include "selfcheck/CheckModes.h"

#include "selfcheck/core/SelfCheck.h"
#include "selfcheck/diagnostics/DiagnosticSelfCheck.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/probes/Issue12LiveProbe.h"
#include "selfcheck/transport/PTSLTransportSelfCheck.h"

#include <QApplication>

#include <cstdio>

namespace lumeret {

namespace {

void writeLine(std::FILE* stream, const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stream);
    std::fflush(stream);
}

}  // namespace

int runCheckMode(int& argc, char** argv, const CommandLineChoice& choice,
                 const std::function<void(const QStringList& values)>& body) {
    QApplication application(argc, argv);
    try {
        body(choice.values);
    } catch (...) {
        writeLine(stderr, CommandLineDispatch::failurePrefix(*choice.mode) +
                              SelfCheckError::textForm(std::current_exception()));
        return 1;
    }
    if (const QString success = CommandLineDispatch::successText(*choice.mode); !success.isEmpty()) {
        writeLine(stdout, success);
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
    runners[CheckMode::diagnosticsSelfTest] = [](int& argc, char** argv, const CommandLineChoice& choice) {
        return runCheckMode(argc, argv, choice,
                            [](const QStringList& values) { DiagnosticSelfCheck::run(values.value(0)); });
    };
    return runners;
}

}  // namespace lumeret
