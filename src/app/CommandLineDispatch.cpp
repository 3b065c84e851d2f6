/*
 * Decides from the command line whether the program runs a built-in check, prints help, refuses,
 * or starts normally. A single table holds each check's flag, value count and texts; the choice,
 * the help and the result messages all read it. choose() walks the table first, and looks for help
 * or an incomplete flag only when no check was selected. refuseUnknown() is for the arguments left
 * after Qt has taken its own. Nothing here runs a check: the caller gets a description of what to
 * do.
 */
#include "app/CommandLineDispatch.h"

#include <QMetaType>

#include <algorithm>
#include <array>

namespace lumeret {

namespace {

// One check as the table describes it. The position of a row is its priority, so moving a row
// changes which check wins when several flags are given.
struct Row {
    CheckMode mode;
    const char* flag;
    int required;            // values that must follow the flag
    const char* valueNames;  // for the usage message
    const char* values;      // for the help: the values' names, an optional one in brackets
    const char* summary;     // for the help: what the check does, in a few words
    // Empty for checks that have no fixed success line here; a text ending in a space leaves room
    // for details after it.
    const char* success;
    // Ends in a colon and a space, ready for the error text to follow.
    const char* failure;
};

// The flags the dispatch tests, in order, and what --help says of each: one table, so the help lists
// exactly the flags that run.
constexpr std::array rows {
    Row {CheckMode::verifyPTSLTransport, "--verify-ptsl-transport", 0, "", "", "Pro Tools transport, test only",
         "PTSL transport verification passed", "PTSL transport verification failed: "},
    Row {CheckMode::issue12LiveSpot, "--issue12-live-spot", 0, "", "WAV current|new CHANNELS", "live spot into Pro Tools", "",
         "Issue12 live probe failed: "},
    Row {CheckMode::verifySpotProgress, "--verify-spot-progress", 0, "", "", "spot progress panel, Settings",
         "Spot progress and Settings verification passed", "Spot progress verification failed: "},
    Row {CheckMode::verifyAudioShortcuts, "--verify-audio-shortcuts", 1, "an output file", "OUTPUT", "window keyboard shortcuts", "",
         "Audio shortcut UI verification failed: "},
    Row {CheckMode::publishBenchmark, "--publish-benchmark", 0, "", "", "transfer publishing benchmark", "",
         "Publish benchmark failed: "},
    Row {CheckMode::waveformBench, "--waveform-bench", 1, "a folder", "FOLDER [LEVEL]", "waveform benchmark of a folder", "",
         "Waveform benchmark failed: "},
    Row {CheckMode::waveformShots, "--waveform-shots", 2, "a source file and an output folder", "SOURCE FOLDER",
         "waveform pictures of a sound", "", "Waveform shots failed: "},
    Row {CheckMode::verifyPlayback, "--verify-playback", 1, "an audio file", "FILE", "playing a sound", "",
         "Playback verification failed: "},
    Row {CheckMode::verifyBrandUI, "--verify-brand-ui", 1, "an output folder", "FOLDER", "pictures of the brand look", "",
         "Brand UI verification failed: "},
    Row {CheckMode::verifyPlaybackEnd, "--verify-playback-end", 1, "an audio file", "FILE", "playing a sound to its end", "",
         "Playback end verification failed: "},
    Row {CheckMode::verifyEULALayout, "--verify-eula-layout", 0, "", "", "layout of the licence window", "EULA layout ok ",
         "EULA layout verification failed: "},
    Row {CheckMode::verifySpotCancel, "--verify-spot-cancel", 0, "", "", "cancelling a spot", "",
         "Spot cancel verification failed: "},
    Row {CheckMode::benchmarkExtended, "--benchmark-extended", 3, "a snapshot, a real-fixtures manifest and an output file",
         "SNAPSHOT MANIFEST OUTPUT", "extended regression benchmark", "Extended benchmark passed", "Extended benchmark failed: "},
    Row {CheckMode::benchmarkIndex, "--benchmark-index", 2, "a snapshot and an output file", "SNAPSHOT OUTPUT",
         "index regression benchmark", "Benchmark passed; results saved", "Benchmark failed: "},
    Row {CheckMode::verifyRealAudio, "--verify-real-audio", 2, "a manifest and an output file", "MANIFEST OUTPUT",
         "checks of real audio files", "Real audio checks passed: ", "Real audio checks failed: "},
    Row {CheckMode::verifyExchangeExport, "--verify-exchange-export", 2, "a snapshot and a destination",
         "SNAPSHOT DESTINATION", "index export", "", "Exchange checks failed: "},
    Row {CheckMode::verifyExchangeImport, "--verify-exchange-import", 1, "an exchange file", "FILE", "index import", "",
         "Exchange checks failed: "},
    Row {CheckMode::diagnosticsBenchmark, "--diagnostics-benchmark", 1, "an output file", "OUTPUT", "diagnostics benchmark",
         "Diagnostic benchmark passed", "Diagnostic benchmark failed: "},
    Row {CheckMode::diagnosticsSelfTest, "--diagnostics-self-test", 1, "an output file", "OUTPUT", "diagnostics self-test", "",
         "Diagnostic self-test failed: "},
    Row {CheckMode::selfTest, "--self-test", 0, "", "", "the built-in self-test", "Lumeret self-test passed",
         "Lumeret self-test failed: "},
};

// Compared as whole arguments, with case, and also printed as the last line of the help.
const QStringList helpOptions {QStringLiteral("--help"), QStringLiteral("-h")};

// Finds the texts of a mode. A mode without a row gets the first row, so a new CheckMode needs its
// own row or it will show the flag and messages of the transport check. The reference stays valid
// because the table is static.
const Row& rowOf(CheckMode mode) {
    for (const Row& row : rows) {
        if (row.mode == mode) {
            return row;
        }
    }
    return rows.front();
}

// Builds the choice for a flag found at the given index, taking the count arguments behind it as
// values. With the flag at index 1 and a count of 2 these are arguments 2 and 3. Callers check
// first that enough arguments follow, because mid() would quietly return fewer.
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

// Table order decides, not the order on the command line: "--self-test --verify-playback a.wav"
// runs the playback check, whose row comes earlier. A flag with too few values does not stop the
// walk, so a later row can still be selected.
CommandLineChoice CommandLineDispatch::choose(const QStringList& arguments, const std::optional<QString>& dataRoot,
                                              const QVariantMap& bundleKeys) {
    // Starts at index 1 to skip the program name and finds the first exact match, or -1.
    const auto indexOf = [&](const char* flag) { return arguments.indexOf(QString::fromLatin1(flag), 1); };
    // Counts the arguments behind the flag without looking at them. For "lumeret --verify-playback
    // a.wav" that is 3 - 1 - 1 = 1. It means something only when the flag was found, so test the
    // index first.
    const auto following = [&](qsizetype at) { return arguments.size() - at - 1; };

    for (const Row& row : rows) {
        const qsizetype at = indexOf(row.flag);
        switch (row.mode) {
        case CheckMode::verifyPTSLTransport:
            if (at >= 0) {
                // Without a data root this flag ends the choice at once with a silent failure; the
                // rows below are not tried.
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
            // Applies without the flag on the command line, and also when the flag came without
            // its output file. As the walk stops here, the key wins over the flags of later rows
            // and over --help; only the rows above can still come first.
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
            // A flag that requires no values is selected as soon as it is present. Otherwise
            // "--benchmark-index" with a single value has 1 of 2, is passed over here and gets its
            // refusal below.
            if (at >= 0 && following(at) >= row.required) {
                return select(row, at, arguments, row.required);
            }
            continue;
        }
    }

    // Nothing selected: a request for help is answered, and a check flag without its values refused.
    // Anything else is Qt's to take, or refused once Qt has taken its own (refuseUnknown).
    std::optional<CommandLineChoice> refusal;
    // Help wins over a refusal already noted, because the refusal is returned only after the loop.
    // "--benchmark-index --help" therefore prints the help.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (helpOptions.contains(argument)) {
            CommandLineChoice choice;
            choice.kind = CommandLineChoice::Kind::help;
            choice.message = helpText();
            return choice;
        }
        for (const Row& row : rows) {
            // Keeps the first incomplete flag only. Flags without required values were all
            // answered in the walk above, so the message has value names to show, as in
            // "--verify-playback needs an audio file. Nothing was run."
            if (!refusal && argument == QString::fromLatin1(row.flag)) {
                refusal = usage(argument + QStringLiteral(" needs ") + QString::fromLatin1(row.valueNames) +
                                QStringLiteral(". Nothing was run."));
            }
        }
    }
    // Without a refusal the choice is returned as constructed, which tells the caller that nothing
    // here was asked for.
    return refusal.value_or(CommandLineChoice {});
}

std::optional<CommandLineChoice> CommandLineDispatch::refuseUnknown(const QStringList& remaining) {
    // The first entry is the program name, so a size of 1 means nothing is left over. Of several
    // leftovers only the first is named.
    if (remaining.size() < 2) return std::nullopt;
    return usage(QStringLiteral("Unknown option \"") + remaining.at(1) +
                 QStringLiteral("\". Start Lumeret without options to open the application, or with one of its "
                                "check flags (lumeret --help lists them). Nothing was run."));
}

QString CommandLineDispatch::helpText() {
    // The first character of the values tells whether there are any, so a flag without values gets
    // no trailing space.
    const auto usageOf = [](const Row& row) {
        return QString::fromLatin1(row.flag) + (*row.values ? QStringLiteral(" ") + QString::fromLatin1(row.values) : QString());
    };
    // The column must fit the longest entry, the help options included. The longest is now 45
    // characters, so entries are padded to 47 and, with the indent of two, the summaries start
    // after 49.
    qsizetype width = helpOptions.join(QStringLiteral(", ")).size();
    for (const Row& row : rows) width = std::max(width, usageOf(row).size());
    const auto line = [width](const QString& usage, const QString& summary) {
        return QStringLiteral("  ") + usage.leftJustified(width + 2) + summary + QLatin1Char('\n');
    };
    QString text = QStringLiteral(
        "Usage: lumeret [CHECK FLAG [VALUES]]\n"
        "\n"
        "Without options, Lumeret opens its window. With one of these flags it runs a\n"
        "built-in check, probe or benchmark instead, reports the result and exits\n"
        "(0 when it passed). The first flag listed here that is given runs.\n"
        "\n");
    // Listing in table order keeps the promise in the text above that the first listed flag runs,
    // since choose() walks the same rows.
    for (const Row& row : rows) text += line(usageOf(row), QString::fromLatin1(row.summary));
    return text + QLatin1Char('\n') + line(helpOptions.join(QStringLiteral(", ")), QStringLiteral("this help"));
}

QString CommandLineDispatch::flag(CheckMode mode) { return QString::fromLatin1(rowOf(mode).flag); }

// Can be empty, so a caller should be ready for a check that has no success line of its own.
QString CommandLineDispatch::successText(CheckMode mode) { return QString::fromLatin1(rowOf(mode).success); }

QString CommandLineDispatch::failurePrefix(CheckMode mode) { return QString::fromLatin1(rowOf(mode).failure); }

// Names the flag as the user would type it, for example "--self-test is not available in this
// build; nothing was run."
QString CommandLineDispatch::unavailableText(CheckMode mode) {
    return flag(mode) + QStringLiteral(" is not available in this build; nothing was run.");
}

}  // namespace lumeret
