#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace lumeret {

// The built-in checks, probes and benchmarks a command-line flag selects, in the order they are tested.
enum class CheckMode {
    verifyPTSLTransport,
    issue12LiveSpot,
    verifySpotProgress,
    verifyAudioShortcuts,
    publishBenchmark,
    waveformBench,
    waveformShots,
    verifyPlayback,
    verifyBrandUI,
    verifyPlaybackEnd,
    verifyEULALayout,
    verifySpotCancel,
    benchmarkExtended,
    benchmarkIndex,
    verifyRealAudio,
    verifyExchangeExport,
    verifyExchangeImport,
    diagnosticsBenchmark,
    diagnosticsSelfTest,
    selfTest,
};

// What the process does with its arguments.
struct CommandLineChoice {
    enum class Kind {
        normalStart,    // the windowed application
        check,          // the selected mode, with its values
        silentFailure,  // status 1 without a word (the transport check outside a test profile)
        usageError,     // arguments the application does not understand; `message` says which
        help,           // --help or -h: `message` is the help, for standard output
    };
    Kind kind = Kind::normalStart;
    std::optional<CheckMode> mode;
    QString flag;        // the flag that selected the mode
    QStringList values;  // its values in order, as given (an optional value only when present)
    QString message;

    bool operator==(const CommandLineChoice&) const = default;
};

// Chooses the mode from the full argument vector (program path first). The first row of the flag
// table whose flag is present with all its required values wins; a row missing values counts as
// absent. With no row selected, --help or -h asks for the help, and a check flag left without its
// values is refused. Everything else goes to the application, whose Qt takes the options it knows;
// what Qt leaves is refused (refuseUnknown) instead of starting with arguments the program would
// silently ignore. Pure.
class CommandLineDispatch {
public:
    static inline const QString shortcutQAOutputKey = QStringLiteral("LumeretShortcutQAOutput");

    static CommandLineChoice choose(const QStringList& arguments, const std::optional<QString>& dataRoot,
                                    const QVariantMap& bundleKeys);
    // The refusal of the arguments Qt left of a normal start (program path first): the first of them
    // is an option neither knows, or a stray word. Nothing when only the program path is left.
    static std::optional<CommandLineChoice> refuseUnknown(const QStringList& remaining);

    static QString flag(CheckMode mode);
    // The line printed on standard output after success; empty when the mode prints none here.
    static QString successText(CheckMode mode);
    // What a failure line starts with on standard error.
    static QString failurePrefix(CheckMode mode);
    // The line written when the mode's check is not part of this build.
    static QString unavailableText(CheckMode mode);
    // What --help prints: the check flags in the order they are tested, one line each.
    static QString helpText();
};

}  // namespace lumeret
