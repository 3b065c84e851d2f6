#include "app/CommandLineDispatch.h"

#include <QMetaType>
#include <QSet>

#include <array>

namespace lumeret {

namespace {

struct Row {
    CheckMode mode;
    const char* flag;
    int required;            // values that must follow the flag
    const char* valueNames;  // for the usage message
    const char* success;
    const char* failure;
};

constexpr std::array rows {
    Row {CheckMode::verifyPTSLTransport, "--verify-ptsl-transport", 0, "", "PTSL transport verification passed",
         "PTSL transport verification failed: "},
    Row {CheckMode::issue12LiveSpot, "--issue12-live-spot", 0, "", "", "Issue12 live probe failed: "},
    Row {CheckMode::verifySpotProgress, "--verify-spot-progress", 0, "", "Spot progress and Settings verification passed",
         "Spot progress verification failed: "},
    Row {CheckMode::verifyAudioShortcuts, "--verify-audio-shortcuts", 1, "an output file", "",
         "Audio shortcut UI verification failed: "},
    Row {CheckMode::publishBenchmark, "--publish-benchmark", 0, "", "", "Publish benchmark failed: "},
    Row {CheckMode::waveformBench, "--waveform-bench", 1, "a folder", "", "Waveform benchmark failed: "},
    Row {CheckMode::waveformShots, "--waveform-shots", 2, "a source file and an output folder", "",
         "Waveform shots failed: "},
    Row {CheckMode::verifyPlayback, "--verify-playback", 1, "an audio file", "", "Playback verification failed: "},
    Row {CheckMode::verifyBrandUI, "--verify-brand-ui", 1, "an output folder", "", "Brand UI verification failed: "},
    Row {CheckMode::verifyPlaybackEnd, "--verify-playback-end", 1, "an audio file", "",
         "Playback end verification failed: "},
    Row {CheckMode::verifyEULALayout, "--verify-eula-layout", 0, "", "EULA layout ok ", "EULA layout verification failed: "},
    Row {CheckMode::verifySpotCancel, "--verify-spot-cancel", 0, "", "", "Spot cancel verification failed: "},
    Row {CheckMode::benchmarkExtended, "--benchmark-extended", 3, "a snapshot, a real-fixtures manifest and an output file",
         "Extended benchmark passed", "Extended benchmark failed: "},
    Row {CheckMode::benchmarkIndex, "--benchmark-index", 2, "a snapshot and an output file",
         "Benchmark passed; results saved", "Benchmark failed: "},
    Row {CheckMode::verifyRealAudio, "--verify-real-audio", 2, "a manifest and an output file",
         "Real audio checks passed: ", "Real audio checks failed: "},
    Row {CheckMode::verifyExchangeExport, "--verify-exchange-export", 2, "a snapshot and a destination", "",
         "Exchange checks failed: "},
    Row {CheckMode::verifyExchangeImport, "--verify-exchange-import", 1, "an exchange file", "",
         "Exchange checks failed: "},
    Row {CheckMode::diagnosticsBenchmark, "--diagnostics-benchmark", 1, "an output file", "Diagnostic benchmark passed",
         "Diagnostic benchmark failed: "},
    Row {CheckMode::diagnosticsSelfTest, "--diagnostics-self-test", 1, "an output file", "",
         "Diagnostic self-test failed: "},
    Row {CheckMode::selfTest, "--self-test", 0, "", "Lumeret self-test passed", "Lumeret self-test failed: "},
};

const Row& rowOf(CheckMode mode) {
    for (const Row& row : rows) {
        if (row.mode == mode) {
            return row;
        }
    }
    return rows.front();
}

// Options Qt itself reads from the command line: those with a value, then those without.
const QSet<QString>& qtOptionsWithValue() {
    static const QSet<QString> options {
        QStringLiteral("-platform"), QStringLiteral("-platformpluginpath"), QStringLiteral("-platformtheme"),
        QStringLiteral("-plugin"), QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowicon"),
        QStringLiteral("-qwindowtitle"), QStringLiteral("-style"), QStringLiteral("-stylesheet"),
        QStringLiteral("-display"), QStringLiteral("-session"),
    };
    return options;
}
const QSet<QString>& qtOptionsAlone() {
    static const QSet<QString> options {QStringLiteral("-reverse"), QStringLiteral("-widgetcount"),
                                        QStringLiteral("-nograb"), QStringLiteral("-dograb")};
    return options;
}

CommandLineChoice select(const Row& row, qsizetype at, const QStringList& arguments, int count) {
    CommandLineChoice choice;
    choice.kind = CommandLineChoice::Kind::check;
    choice.mode = row.mode;
    choice.flag = QString::fromLatin1(row.flag);
    choice.values = arguments.mid(at + 1, count);
    return choice;
}

CommandLineChoice usage(QString message) {
    CommandLineChoice choice;
    choice.kind = CommandLineChoice::Kind::usageError;
    choice.message = std::move(message);
    return choice;
}

}  // namespace

CommandLineChoice CommandLineDispatch::choose(const QStringList& arguments, const std::optional<QString>& dataRoot,
                                              const QVariantMap& bundleKeys) {
    const auto indexOf = [&](const char* flag) { return arguments.indexOf(QString::fromLatin1(flag), 1); };
    const auto following = [&](qsizetype at) { return arguments.size() - at - 1; };

    for (const Row& row : rows) {
        const qsizetype at = indexOf(row.flag);
        switch (row.mode) {
        case CheckMode::verifyPTSLTransport:
            if (at >= 0) {
                if (!dataRoot) {
                    CommandLineChoice choice;
                    choice.kind = CommandLineChoice::Kind::silentFailure;
                    return choice;
                }
                return select(row, at, arguments, 0);
            }
            continue;
        case CheckMode::verifyAudioShortcuts: {
            if (at >= 0 && following(at) >= 1) {
                return select(row, at, arguments, 1);
            }
            // Under a test profile the bundle can ask for the keyboard probe on every start.
            const QVariant output = bundleKeys.value(shortcutQAOutputKey);
            if (dataRoot && output.metaType().id() == QMetaType::QString) {
                CommandLineChoice choice;
                choice.kind = CommandLineChoice::Kind::check;
                choice.mode = row.mode;
                choice.flag = QString::fromLatin1(row.flag);
                choice.values = {output.toString()};
                return choice;
            }
            continue;
        }
        case CheckMode::waveformBench:
            if (at >= 0 && following(at) >= 1) {
                // The level is optional; an unknown one is the benchmark's to ignore.
                return select(row, at, arguments, following(at) >= 2 ? 2 : 1);
            }
            continue;
        default:
            if (at >= 0 && following(at) >= row.required) {
                return select(row, at, arguments, row.required);
            }
            continue;
        }
    }

    // Nothing selected: everything given must be Qt's own.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (qtOptionsWithValue().contains(argument) && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        if (qtOptionsAlone().contains(argument)) {
            continue;
        }
        for (const Row& row : rows) {
            if (argument == QString::fromLatin1(row.flag)) {
                return usage(argument + QStringLiteral(" needs ") + QString::fromLatin1(row.valueNames) +
                             QStringLiteral(". Nothing was run."));
            }
        }
        return usage(QStringLiteral("Unknown option \"") + argument +
                     QStringLiteral("\". Start Lumeret without options to open the application, or with one of its "
                                    "check flags. Nothing was run."));
    }
    return {};
}

QString CommandLineDispatch::flag(CheckMode mode) { return QString::fromLatin1(rowOf(mode).flag); }

QString CommandLineDispatch::successText(CheckMode mode) { return QString::fromLatin1(rowOf(mode).success); }

QString CommandLineDispatch::failurePrefix(CheckMode mode) { return QString::fromLatin1(rowOf(mode).failure); }

QString CommandLineDispatch::unavailableText(CheckMode mode) {
    return flag(mode) + QStringLiteral(" is not available in this build; nothing was run.");
}

}  // namespace lumeret
