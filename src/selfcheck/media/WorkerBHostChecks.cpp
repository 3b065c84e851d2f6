/*
 * Checks how in-session media is recognised, how speaker-mask refusals are worded, and how the
 * command-line host's repeated pages and slow answers are handled. The path check builds a small
 * folder tree with a symlink, while the mask check needs no files. The host check plays the host
 * with shell scripts: two page files and a call counter on disk let separate processes act as one
 * paged listing, and the counter is read back afterwards. An unmet expectation throws, so the
 * steps after it in that function are skipped.
 */
#include "selfcheck/media/WorkerBSelfCheck.h"

#include "diagnostics/DiagnosticFailure.h"
#include "protools/PTSLService.h"
#include "protools/PTSLTransportMode.h"
#include "selfcheck/contracts/SpotContractsSelfCheck.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FakeScripts.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "spot/media/LegacySpotMedia.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace lumeret::WorkerBSelfCheck {

namespace fs = std::filesystem;

namespace {

// Every command runs the given executable as a child while the check runs; the earlier choice, none
// included, is put back however it ends.
class ProcessTransport {
public:
    // setOverride hands back the choice it replaces, so this one call both switches to the process
    // transport and yields what the destructor restores.
    ProcessTransport() : saved_(PTSLTransport::setOverride(PTSLTransportMode::process)) {}
    ~ProcessTransport() { PTSLTransport::setOverride(saved_); }
    // A copy would put the saved choice back a second time when it ended, perhaps while the check
    // still needs the process transport.
    ProcessTransport(const ProcessTransport&) = delete;
    ProcessTransport& operator=(const ProcessTransport&) = delete;

private:
    std::optional<PTSLTransportMode> saved_;
};

// The offset and total are written as given, not derived from the tracks, so a page can fit the
// announced total while its content repeats an earlier ID.
void writePage(const std::vector<std::map<std::string, std::string>>& tracks, int offset, int total,
               const fs::path& file) {
    // Brace lists made up of pairs led by a string become JSON objects; the vector of maps becomes
    // an array of objects.
    const nlohmann::json page {
        {"header", {{"command", "CId_GetTrackList"}, {"status", "Completed"}}},
        {"responseBodyJson", {{"track_list", tracks}, {"pagination_response", {{"offset", offset}, {"total", total}}}}},
    };
    writeBytes(fromLocalPath(file), QByteArray::fromStdString(page.dump()));
}

std::map<std::string, std::string> track(int n) {
    return {{"id", "track-" + std::to_string(n)}, {"name", "Track " + std::to_string(n)}};
}

}  // namespace

// The body goes in as raw shell text, so callers must quote paths with shellQuoted first.
void script(const fs::path& file, const QString& body) {
    writeExecutableScript(fromLocalPath(file), QStringLiteral("#!/bin/sh\n") + body + QLatin1Char('\n'));
}

void inSessionPublication() {
    SpotContractsSelfCheck::inSessionPublicationDoesNotDuplicate();
    const TemporaryFolder root(QStringLiteral("lumeret-worker-b-path-"));
    const fs::path folder = localPath(root.path());
    const fs::path audioFiles = folder / "Audio Files";
    fs::create_directories(audioFiles);
    // One zero byte is no WAV; the expected answers rest on where the paths lead, not on audio
    // content.
    writeBytes(fromLocalPath(audioFiles / "linked.wav"), QByteArray(1, '\0'));
    // The target comes first and the link second: audio-alias leads to Audio Files, which gives
    // linked.wav two spellings.
    fs::create_directory_symlink(audioFiles, folder / "audio-alias");

    struct Case {
        fs::path file;
        fs::path folder;
        bool expected;
        const char* failure;
    };
    // The last two cases each take away one side, first the file and then the folder, so neither
    // absence can hide behind the other.
    const Case cases[] = {
        {audioFiles / "linked.wav", audioFiles, true, "workerB: the exact Audio Files path is recognized as in-place"},
        {folder / "audio-alias" / "linked.wav", audioFiles, true,
         "workerB: a symlink alias resolves to the same Audio Files identity"},
        {audioFiles / "missing.wav", audioFiles, false, "workerB: a missing source never qualifies as in-place media"},
        {audioFiles / "linked.wav", folder / "missing-folder", false,
         "workerB: an unavailable destination never establishes media identity"},
    };
    for (const Case& c : cases) {
        expect(LegacySpotMedia::isInDirectory(c.file, c.folder) == c.expected, QString::fromUtf8(c.failure));
    }
}

void maskDiagnostics() {
    SpotContractsSelfCheck::invalidMaskStopsBeforeAnyHostOrFileMutation();
    // The fragments may stand in any order, so the wording around them can change without failing
    // the check.
    const auto containsAll = [](const QString& text, const QStringList& parts) {
        for (const QString& part : parts) {
            if (!text.contains(part)) return false;
        }
        return true;
    };
    // 0x73F is 0111 0011 1111 in binary: 3 + 2 + 4 = 9 bits set, one more than the 8 channels.
    expect(containsAll(PTSLService::polyLayoutRejection(8, {}, QStringLiteral("2026.4"), 0x73F),
                       {QStringLiteral("0x73F"), QStringLiteral("9 speaker bits"), QStringLiteral("8 channels"),
                        QStringLiteral("Nothing was imported")}),
           QStringLiteral("workerB: POL-07 explains mask bits versus file width before import"));
    // 0x63F is 0110 0011 1111: 2 + 2 + 4 = 8 bits set against 6 channels.
    expect(containsAll(PTSLService::polyLayoutRejection(6, {}, QStringLiteral("2026.4"), 0x63F),
                       {QStringLiteral("0x63F"), QStringLiteral("8 speaker bits"), QStringLiteral("6 channels")}),
           QStringLiteral("workerB: POL-09 explains mask bits versus file width before import"));
    const QStringList layout {QStringLiteral("L"),  QStringLiteral("R"),  QStringLiteral("C"),   QStringLiteral("LFE"),
                              QStringLiteral("Ls"), QStringLiteral("Rs"), QStringLiteral("Lss"), QStringLiteral("Rss")};
    const std::optional<QString> format = PTSLService::explicitTrackFormat(8, layout, QStringLiteral("TFormat_"));
    // The format is tested for presence first because the two tests after it dereference it.
    expect(format && PTSLService::channelCount(*format) == 8 && *format == QStringLiteral("TFormat_7_1"),
           QStringLiteral("workerB: a valid eight-channel 7.1 layout remains supported"));
}

void fakeHostGuards() {
    const TemporaryFolder root(QStringLiteral("lumeret-worker-b-ptsl-"));
    const fs::path folder = localPath(root.path());
    // Declared after the folder: the transport is put back before the folder goes.
    const ProcessTransport transport;

    std::vector<std::map<std::string, std::string>> first;
    for (int n = 0; n < 1000; ++n) first.push_back(track(n));
    // Page one holds track-0 to track-999 and page two holds track-0 again at offset 1000. That
    // makes 1001 entries, as announced, so the repeated ID is what gives the listing away.
    writePage(first, 0, 1001, folder / "page-one.json");
    writePage({track(0)}, 1000, 1001, folder / "page-two.json");

    const QString calls = shellQuoted(fromLocalPath(folder / "calls"));
    const fs::path pagingHost = folder / "ptslcmd";
    // The count lives in a file because a new process runs for each command. The first call finds
    // no file, stores 1 and prints page one; the second stores 2 and prints page two, as would
    // later ones.
    script(pagingHost, QStringList {
        QStringLiteral("count=0"),
        QStringLiteral("if [ -f %1 ]; then count=$(cat %1); fi").arg(calls),
        QStringLiteral("count=$((count + 1))"),
        QStringLiteral("printf '%s\\n' \"$count\" > ") + calls,
        QStringLiteral("if [ \"$count\" -eq 1 ]; then cat %1; else cat %2; fi")
            .arg(shellQuoted(fromLocalPath(folder / "page-one.json")), shellQuoted(fromLocalPath(folder / "page-two.json"))),
    }.join(QLatin1Char('\n')));

    bool rejected = false;
    try {
        PTSLService::allTrackIdentities(QStringLiteral("offline"), pagingHost);
    } catch (...) {
        // The text is compared so that some other error, such as a script that would not start,
        // does not pass for the refusal.
        rejected = describeError(std::current_exception()).contains(QStringLiteral("duplicate track IDs"));
    }
    expect(rejected, QStringLiteral("workerB: a fake host returning a repeated ID across pages is rejected"));

    QByteArray counted;
    try {
        counted = readBytes(fromLocalPath(folder / "calls"));
    } catch (...) {
        // A missing count is an empty one.
    }
    // The script ends the number with a line break, hence the trim. A third call would have left 3
    // here.
    expect(QString::fromUtf8(counted).trimmed() == QStringLiteral("2"),
           QStringLiteral("workerB: the fake-host read stops after the second page without replay"));

    const fs::path slowHost = folder / "timeout-ptslcmd";
    // The sleep outlasts the limit given to run below. The first break is a real line end, the
    // escaped one is left for the shell's printf.
    script(slowHost, QStringLiteral("sleep 1\nprintf '{}\\n'"));
    // A steady clock keeps a change of the system time from distorting the measurement.
    const auto started = std::chrono::steady_clock::now();
    bool threw = false;
    try {
        PTSLService::run(slowHost, {QStringLiteral("GetTrackList")}, 0.05);
    } catch (...) {
        threw = true;
    }
    // Taken once the call has returned or thrown, so the time spent ending it counts too.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    expect(threw && elapsed < std::chrono::seconds(2),
           QStringLiteral("workerB: a fake host timeout stops promptly and is reported"));
}

}  // namespace lumeret::WorkerBSelfCheck
