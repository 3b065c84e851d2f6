/*
 * Holds the choice made from a command line to fixed expectations. A table of argument lists goes
 * through one helper into the dispatch, and the kind, mode, values and message that come back are
 * compared row by row. A second table covers the words left over from a normal start. The help
 * text is then read back as input: each flag it lists is given to the dispatch again, so the text,
 * the order of testing and the number of values stay in step. The tests look only at returned
 * values and texts; no application object is made.
 */
#include "app/CommandLineDispatch.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

using Kind = CommandLineChoice::Kind;

// The first fields after the name are the input, the last three the expected answer. The mode is
// empty for every row whose kind is not a check.
struct Case {
    const char* name;
    QStringList arguments;  // after the program path
    // True hands the dispatch a root folder, false hands it none; that alone is what tells a test
    // profile from an ordinary start here.
    bool testProfile;
    QVariantMap bundle;
    Kind kind;
    std::optional<CheckMode> mode;
    // Compared only in check rows, so rows of other kinds leave it empty whatever their arguments
    // hold.
    QStringList values;
};

// Puts a program path in front, because the dispatch expects the list as a process receives it,
// with the user's first word at index 1.
CommandLineChoice choose(const Case& c) {
    QStringList arguments {QStringLiteral("/opt/lumeret/lumeret")};
    arguments << c.arguments;
    // Both branches must give one type: a bare QString beside nullopt would not compile, hence the
    // optional spelled out.
    const std::optional<QString> root = c.testProfile ? std::optional<QString>(QStringLiteral("/tmp/root")) : std::nullopt;
    return CommandLineDispatch::choose(arguments, root, c.bundle);
}

TEST(CommandLineDispatch, SelectsTheFirstRowPresentWithItsValues) {
    const QVariantMap qa {{QStringLiteral("LumeretShortcutQAOutput"), QStringLiteral("/tmp/qa.json")}};
    // The order in which flags are tested decides, not their order on the command line. A flag
    // short of values is passed over: "--verify-exchange-import /x.idx --verify-exchange-export
    // /snap" gives the export one value where it needs two, so the import runs with "/x.idx".
    // Values are taken as they stand, so "--verify-exchange-export /snap --self-test" has its two
    // and the second is "--self-test". Only when nothing else can be chosen does a flag without
    // its values become a usage error.
    const std::vector<Case> cases {
        {"no arguments", {}, false, {}, Kind::normalStart, std::nullopt, {}},
        {"transport is tested before the self-test", {"--self-test", "--verify-ptsl-transport"}, true, {}, Kind::check,
         CheckMode::verifyPTSLTransport, {}},
        {"transport outside a test profile ends silently", {"--verify-ptsl-transport", "--self-test"}, false, {},
         Kind::silentFailure, std::nullopt, {}},
        {"bench without its folder is skipped", {"--self-test", "--waveform-bench"}, false, {}, Kind::check,
         CheckMode::selfTest, {}},
        {"bench with an unknown level passes it on", {"--waveform-bench", "/f", "nonsense"}, false, {}, Kind::check,
         CheckMode::waveformBench, {"/f", "nonsense"}},
        {"bench without a level", {"--waveform-bench", "/f"}, false, {}, Kind::check, CheckMode::waveformBench, {"/f"}},
        {"diagnostics self-test as the last argument is skipped", {"--self-test", "--diagnostics-self-test"}, false, {},
         Kind::check, CheckMode::selfTest, {}},
        {"export without destination falls to import",
         {"--verify-exchange-import", "/x.idx", "--verify-exchange-export", "/snap"}, false, {}, Kind::check,
         CheckMode::verifyExchangeImport, {"/x.idx"}},
        {"export takes a following flag as destination", {"--verify-exchange-export", "/snap", "--self-test"}, false, {},
         Kind::check, CheckMode::verifyExchangeExport, {"/snap", "--self-test"}},
        {"first occurrence gives the values", {"--verify-playback", "/a.wav", "--verify-playback", "/b.wav"}, false, {},
         Kind::check, CheckMode::verifyPlayback, {"/a.wav"}},
        {"three values of the extended benchmark", {"--benchmark-extended", "/s", "/r", "/o.json"}, false, {},
         Kind::check, CheckMode::benchmarkExtended, {"/s", "/r", "/o.json"}},
        {"bundle key runs the keyboard probe under a test profile", {}, true, qa, Kind::check,
         CheckMode::verifyAudioShortcuts, {"/tmp/qa.json"}},
        {"bundle key is ignored outside a test profile", {}, false, qa, Kind::normalStart, std::nullopt, {}},
        {"the flag's path wins over the bundle key", {"--verify-audio-shortcuts", "/o.json"}, true, qa, Kind::check,
         CheckMode::verifyAudioShortcuts, {"/o.json"}},
        {"live probe reads its own values", {"--issue12-live-spot", "a.wav", "current"}, false, {}, Kind::check,
         CheckMode::issue12LiveSpot, {}},
        {"a check runs whatever else is given", {"--self-test", "--nonsense"}, false, {}, Kind::check,
         CheckMode::selfTest, {}},
        // What the program does not know goes to the application, whose Qt takes its own options and
        // leaves the rest to refuseUnknown.
        {"Qt's own options start the application", {"-platform", "offscreen", "-reverse"}, false, {}, Kind::normalStart,
         std::nullopt, {}},
        {"an unknown flag is left to Qt", {"--frobnicate"}, false, {}, Kind::normalStart, std::nullopt, {}},
        {"prefix forms are not flags", {"--self-test=1"}, false, {}, Kind::normalStart, std::nullopt, {}},
        {"known flag missing its values and nothing else", {"--benchmark-index", "/snap"}, false, {}, Kind::usageError,
         std::nullopt, {}},
        {"known flag missing its values among Qt's options", {"-style", "Fusion", "--benchmark-index"}, false, {},
         Kind::usageError, std::nullopt, {}},
        {"help", {"--help"}, false, {}, Kind::help, std::nullopt, {}},
        {"help, short", {"-h"}, false, {}, Kind::help, std::nullopt, {}},
        {"help after an unknown option", {"--frobnicate", "--help"}, false, {}, Kind::help, std::nullopt, {}},
        {"help among Qt's own options", {"-platform", "offscreen", "-h"}, false, {}, Kind::help, std::nullopt, {}},
        {"help after what may be a Qt option", {"-style", "-h"}, false, {}, Kind::help, std::nullopt, {}},
        {"a check runs, help or not", {"--self-test", "--help"}, false, {}, Kind::check, CheckMode::selfTest, {}},
    };
    // The checks in the loop do not stop it, so one run reports each failing row, told apart by
    // the name streamed into the message.
    for (const Case& c : cases) {
        const CommandLineChoice choice = choose(c);
        EXPECT_EQ(choice.kind, c.kind) << c.name;
        EXPECT_EQ(choice.mode, c.mode) << c.name;
        // The mode is dereferenced here, so a new check row must name one; an empty optional would
        // be undefined behaviour.
        if (c.kind == Kind::check) {
            EXPECT_EQ(choice.values, c.values) << c.name;
            EXPECT_EQ(choice.flag, CommandLineDispatch::flag(*c.mode)) << c.name;
        }
        // Only the presence of a message is asked for here; the wording is pinned for one flag in
        // the next test.
        if (c.kind == Kind::usageError) {
            EXPECT_FALSE(choice.message.isEmpty()) << c.name;
        }
        if (c.kind == Kind::help) {
            EXPECT_EQ(choice.message.toStdString(), CommandLineDispatch::helpText().toStdString()) << c.name;
        }
    }
}

TEST(CommandLineDispatch, UsageMessagesNameTheArgument) {
    // The list is taken by value, so putting the program name in front changes only the copy.
    // There is no test root and no bundle key, which leaves the arguments alone to decide.
    const auto message = [](QStringList arguments) {
        arguments.prepend(QStringLiteral("lumeret"));
        return CommandLineDispatch::choose(arguments, std::nullopt, {}).message;
    };
    // One value is given where two are needed, and the message names both, not just the one left
    // out.
    EXPECT_EQ(message({"--waveform-shots", "/a.wav"}), "--waveform-shots needs a source file and an output folder. Nothing was run.");
}

// What Qt left of a normal start: the first word left is refused by name; nothing left starts.
TEST(CommandLineDispatch, WhatQtLeavesIsRefusedByItsFirstWord) {
    // Hides the wider Case above for the length of this test.
    struct Case {
        QStringList remaining;  // after the program path
        const char* refused;    // empty: nothing refused
    };
    const std::vector<Case> cases {
        {{}, ""},
        {{"--frobnicate"}, "--frobnicate"},
        {{"-geometry", "800x600"}, "-geometry"},
        {{"sounds.wav", "--frobnicate"}, "sounds.wav"},
        {{"--self-test=1"}, "--self-test=1"},
    };
    for (const Case& c : cases) {
        // The program name stays at the front as in a real argument list, so a row with nothing
        // remaining still passes a list of one word, which must not be refused.
        const auto refusal = CommandLineDispatch::refuseUnknown(QStringList {QStringLiteral("lumeret")} + c.remaining);
        const std::string name = c.remaining.join(u' ').toStdString();
        // An empty expectation starts with the terminating zero. Such a row must leave the loop
        // here, since the checks below need a refusal to look into.
        if (!*c.refused) {
            EXPECT_FALSE(refusal) << name;
            continue;
        }
        ASSERT_TRUE(refusal) << name;
        EXPECT_EQ(refusal->kind, Kind::usageError) << name;
        EXPECT_EQ(refusal->message.toStdString(),
                  std::string("Unknown option \"") + c.refused +
                      "\". Start Lumeret without options to open the application, or with one of its check flags "
                      "(lumeret --help lists them). Nothing was run.")
            << name;
    }
}

// The help lists, one line each and in the order they are tested, exactly the flags the dispatch runs,
// each with as many values as it needs, and fits a terminal of 80 columns.
TEST(CommandLineDispatch, TheHelpListsEveryCheckFlagOnALineOfItsOwn) {
    const QStringList lines = CommandLineDispatch::helpText().split(u'\n');
    QStringList listed;
    for (const QString& line : lines) {
        EXPECT_LE(line.size(), 80) << line.toStdString();
        // Headings and blank lines fall out here, and so does the line for the help itself, which
        // selects no check and is compared literally at the end.
        if (!line.startsWith(QStringLiteral("  --")) || line.startsWith(QStringLiteral("  --help"))) continue;
        // The flag and its values, then two spaces or more, then what it does.
        const QStringList words = line.trimmed().section(QStringLiteral("  "), 0, 0).split(u' ');
        // Given with its values (an optional one left out), the flag selects the check of that flag.
        QStringList arguments {QStringLiteral("lumeret"), words.front()};
        // A word in brackets marks a value that may be left out. Each other word is filled with a
        // placeholder, so a line that shows fewer values than the dispatch requires fails to
        // select its check.
        for (const QString& value : words.mid(1)) {
            if (!value.startsWith(u'[')) arguments << QStringLiteral("/value");
        }
        // A test root is given because some modes, the transport check among them, end silently
        // without one and would not come back as a check.
        const CommandLineChoice choice = CommandLineDispatch::choose(arguments, QStringLiteral("/tmp/root"), {});
        EXPECT_EQ(choice.kind, Kind::check) << line.toStdString();
        EXPECT_EQ(choice.flag, words.front()) << line.toStdString();
        listed << words.front();
    }
    QStringList tested;
    // Walks the enumeration by number, which relies on the modes being declared without gaps and
    // in the order they are tested, from the transport check to the self-test. A mode declared
    // outside these two ends would not be visited.
    for (int mode = int(CheckMode::verifyPTSLTransport); mode <= int(CheckMode::selfTest); ++mode) {
        tested << CommandLineDispatch::flag(CheckMode(mode));
    }
    // Comparing the joined lists catches a missing flag, an extra one, a repeated one and a wrong
    // order in a single check.
    EXPECT_EQ(listed.join(u' ').toStdString(), tested.join(u' ').toStdString());
    EXPECT_TRUE(lines.contains(QStringLiteral("  --help, -h                                     this help")));
}

// An empty success text is a valid answer, as for the waveform bench, and the two exchange modes
// share one failure prefix.
TEST(CommandLineDispatch, ReportingTexts) {
    EXPECT_EQ(CommandLineDispatch::successText(CheckMode::benchmarkIndex), "Benchmark passed; results saved");
    EXPECT_EQ(CommandLineDispatch::successText(CheckMode::waveformBench), "");
    EXPECT_EQ(CommandLineDispatch::failurePrefix(CheckMode::verifyExchangeImport), "Exchange checks failed: ");
    EXPECT_EQ(CommandLineDispatch::failurePrefix(CheckMode::verifyExchangeExport), "Exchange checks failed: ");
    EXPECT_EQ(CommandLineDispatch::unavailableText(CheckMode::selfTest),
              "--self-test is not available in this build; nothing was run.");
}

}  // namespace
}  // namespace lumeret
