/*
 * Follows a legacy Spot from its clip name to the media file behind it. Marker checks cover how a
 * name is chosen so that it can be found again in a session text report. The guard and counter
 * checks cover the state confirmed before sending and the numbers kept on disk. The verdict checks
 * compare reports from before and after a send and expect verified, absent or ambiguous. The last
 * check prepares real audio files and looks them up in a file list. Fixtures are built in code,
 * and files go into temporary folders.
 */
#include "selfcheck/legacy/LegacySpotSelfCheck.h"

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileWriter.h"
#include "protools/PTSLModel.h"
#include "protools/appleevents/PTSLAppleEvents.h"
#include "selfcheck/kit/CheckFailure.h"
#include "selfcheck/kit/CheckFolders.h"
#include "spot/legacy/LegacySpotCounterStore.h"
#include "spot/legacy/LegacySpotEDLReport.h"
#include "spot/legacy/LegacySpotPlacement.h"
#include "spot/media/LegacySpotMedia.h"
#include "transfer/destination/ProToolsName.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace lumeret::LegacySpotSelfCheck {

namespace {

namespace fs = std::filesystem;

// Separator between the replies of a batch, as batch() joins them.
const QString hyphens50 = QString(50, QLatin1Char('-'));

// Start and duration are in samples, so a row fits when it ends at start + duration. The checks
// here pass no before report together with baseline false, and excluded names the markers of
// sibling sends whose rows are not to count.
LegacySpotPlacementResult placement(const std::optional<QString>& before, const QString& after, const QString& track,
                                    const QString& marker, int64_t start, int64_t duration, int channels,
                                    bool baseline, const QStringList& excluded = {}) {
    return PTSLAppleEvents::legacyAppleEventPlacement(before, after, track, marker, start, duration, channels, baseline,
                                                      excluded);
}

// The report serves as the list of names already taken; its text may be a full session report or
// just earlier markers on separate lines.
QString marker(const char* file, const QString& report) {
    return PTSLAppleEvents::legacyAppleEventMarker(fs::path(file), report);
}

// ---- markers

void checkReadableMarkers() {
    // The code of a reserved sequence number: empty for the first send, its digits after.
    const auto codeOf = [](int number) {
        // The callback stands in for the stored counter and returns the wanted number, so nothing
        // is written. For number 2, "Rain_2" loses its first four characters and then the
        // underscore, which leaves "2".
        const fs::path file("/tmp/Rain.wav");
        return PTSLAppleEvents::reserveLegacyNumericMarker(file, QStringLiteral("/session"),
                                                           [&](const QString&, const QString&) { return number; })
            .mid(QStringLiteral("Rain").size())
            .remove(QLatin1Char('_'));
    };
    check(codeOf(1).isEmpty() && codeOf(2) == QStringLiteral("2") && codeOf(3) == QStringLiteral("3"),
          QStringLiteral("Spot names start unsuffixed and count repeated sends from two"));

    // Numeric markers shorten the fragment tag to _mvFragment, while the report-based markers
    // further down keep it in full. The number goes before a channel ending:
    // "Rain_mervaneFragment.L" with "2" becomes "Rain_mvFragment_2.L".
    const fs::path u0("/tmp/Rain_mervaneFragment.wav");
    check(PTSLAppleEvents::legacyAppleEventNumericMarker(fs::path("/tmp/Rain.wav"), {}) == QStringLiteral("Rain") &&
              PTSLAppleEvents::legacyAppleEventNumericMarker(u0, {}) == QStringLiteral("Rain_mvFragment") &&
              PTSLAppleEvents::legacyAppleEventNumericMarker(fs::path("/tmp/Rain_mervaneFragment.L.wav"),
                                                             QStringLiteral("2")) == QStringLiteral("Rain_mvFragment_2.L"),
          QStringLiteral("numeric markers must stay readable and preserve split-channel endings"));

    const QString m = PTSLAppleEvents::legacyAppleEventNumericMarker(u0, {});
    // A row holds channel, event number, clip name, start and end, separated by tabs. Both
    // channels run from 1000 to 2000, which matches the start of 1000 and duration of 1000 passed
    // below.
    const QString numericAfter = QStringLiteral("TRACK NAME:\tFX (Stereo)\n1\t1\t") + m +
                                 QStringLiteral(".L\t1000\t2000\n2\t2\t") + m + QStringLiteral(".R\t1000\t2000");
    check(placement(std::nullopt, numericAfter, QStringLiteral("FX"), m, 1000, 1000, 2, false) ==
              LegacySpotPlacementResult::verified,
          QStringLiteral("the numeric marker verifies a complete stereo placement"));

    // Two tracks without clips: the base name is free, and the same text serves later as the
    // report from before the send.
    const QString s0 = QStringLiteral("TRACK NAME:\tFX (Stereo)\nTRACK NAME:\tOther");
    const char* U0 = "/tmp/Rain_mervaneFragment.wav";
    const QString f = marker(U0, s0);
    check(f == QStringLiteral("Rain_mervaneFragment"), QStringLiteral("an unused fragment must retain its readable name"));

    // Each call sees only the text passed to it. With nothing taken the plain name comes back; b
    // and c get the same input and so the same "_2"; d is told about both the plain name and "_2"
    // and moves on to "_3".
    const QString a = marker(U0, QString());
    const QString b = marker(U0, a);
    const QString c = marker(U0, a);
    const QString d = marker(U0, a + QLatin1Char('\n') + b);
    check(a == f && b == QStringLiteral("Rain_mervaneFragment_2") && c == QStringLiteral("Rain_mervaneFragment_2") &&
              d == QStringLiteral("Rain_mervaneFragment_3"),
          QStringLiteral("fast Spot must reserve names across operations and within a batch"));

    // The clips carry an added ".1" before the channel letter. They must still count as belonging
    // to the marker, since the stereo pair is complete and lies at 1000 to 2000.
    const QString a2 = QStringLiteral("TRACK NAME:\tFX (Stereo)\n1\t1\t") + f + QStringLiteral(".1.L\t1000\t2000\n2\t2\t") +
                       f + QStringLiteral(".1.R\t1000\t2000\nTRACK NAME:\tOther");
    check(placement(s0, a2, QStringLiteral("FX"), f, 1000, 1000, 2, true) == LegacySpotPlacementResult::verified,
          QStringLiteral("a readable marker must still verify the complete stereo placement"));

    const QString e = marker(U0, a2);
    check(e == QStringLiteral("Rain_mervaneFragment_2"), QStringLiteral("repeating a fragment must add only a short number"));

    // The row is appended after the header of Other and so belongs to that track. Its marker is
    // the first one plus "_2", placed as a mono clip from 3000 to 4000.
    const QString a3 = a2 + QStringLiteral("\n1\t1\t") + e + QStringLiteral("\t3000\t4000");
    check(placement(a2, a3, QStringLiteral("Other"), e, 3000, 1000, 1, true) == LegacySpotPlacementResult::verified,
          QStringLiteral("a repeated fragment must be attributable independently on another track"));
    // The first marker is a prefix of the second, so this fails if a row is matched by prefix
    // alone: the "_2" clip on Other would then count against the first send.
    check(placement(s0, a3, QStringLiteral("FX"), f, 1000, 1000, 2, true) == LegacySpotPlacementResult::verified,
          QStringLiteral("the second send must not invalidate final verification of the first"));

    // The names here come from the clip list, not from a track. The padded, upper-case entry takes
    // the plain name, "_2.1.L" takes 2 and "_4" takes 4, so the first free number is 3.
    const QString l0 = QStringLiteral(
        "O N L I N E  C L I P S  I N  S E S S I O N\nClip Name\tSource File\n RAIN_mervaneFragment \told.wav\n"
        "Rain_mervaneFragment_2.1.L\tother.wav\nRain_mervaneFragment_4\tanother.wav\n");
    check(marker(U0, l0 + s0) == QStringLiteral("Rain_mervaneFragment_3"),
          QStringLiteral("off-timeline clips and numbered channel families must reserve names across the session"));
    // The report holds ".1.L" and ".1.R" names of the same base, so the plain name is taken
    // although "Rain_mervaneFragment.L" itself does not appear.
    check(marker("/tmp/Rain_mervaneFragment.L.wav", a2) == QStringLiteral("Rain_mervaneFragment_2.L"),
          QStringLiteral("a split-channel send must not reuse an earlier send's dotted family"));
    // The first send occupies the plain name, and the added row occupies 2 through its ".L" clip,
    // which leaves 3.
    check(marker(U0, a2 + QStringLiteral("\n1\t1\tRain_mervaneFragment_2.L\t3000\t4000")) ==
              QStringLiteral("Rain_mervaneFragment_3"),
          QStringLiteral("an interleaved send must avoid a previous split-channel marker family"));
    // The clip name merely begins with the same letters. Without a dot after the marker it is
    // another name, so the plain one stays free.
    check(marker(U0, QStringLiteral("TRACK NAME:\tFX (Stereo)\nTRACK NAME:\tOther\n1\t1\tRain_mervaneFragmentOther\t3000\t4000")) == f,
          QStringLiteral("a similar name without a dot delimiter must not count as a collision"));

    // Accents are dropped and the colon becomes a hyphen, giving "nandu-Amb_mervaneFragment".
    const QString accented = PTSLAppleEvents::legacyAppleEventMarker(
        fs::path(QStringLiteral("/tmp/ñandú:Amb_mervaneFragment.wav").toStdString()), s0);
    bool printable = true;
    // Checks the UTF-8 bytes, not the characters: a letter outside ASCII has bytes above 0x7E, or
    // negative ones where char is signed, and fails the range either way.
    for (const char byte : accented.toUtf8()) {
        printable = printable && byte >= 0x20 && byte <= 0x7E;
    }
    check(accented == QStringLiteral("nandu-Amb_mervaneFragment") && printable,
          QStringLiteral("readable legacy markers must remain safe ASCII Apple Event names"));
}

// The readable part is cut to 70 characters, then "_s" and the 32 hex digits of a UUID without its
// hyphens follow, so the longest marker has 70 + 2 + 32 = 104 characters.
QString trialMarker(const QString& fileName) {
    const QString stem = QFileInfo(fileName).completeBaseName();
    return ProToolsName::sanitized(stem).left(70) + QStringLiteral("_s") +
           QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).toLower();
}

void checkTrialMarkers() {
    const QString first = trialMarker(QStringLiteral("/tmp/Unsafe?Clip.wav"));
    const QString second = trialMarker(QStringLiteral("/tmp/Unsafe?Clip.wav"));
    static const QRegularExpression tail(QStringLiteral("_s[0-9a-f]{32}$"));
    // The same file name goes in twice, so only the UUID can make the two markers differ. The cut
    // falls on the readable part before the tail is added, which keeps the tail whole.
    check(first != second && first.size() <= 104 && second.size() <= 104 && tail.match(first).hasMatch() &&
              !first.contains(QLatin1Char('?')) && !first.contains(QLatin1Char('/')),
          QStringLiteral("trial markers must be unique, bounded and safe for Pro Tools"));
}

// ---- final-send guard and counters

QString reply(const char* command, const nlohmann::json& body, const char* status) {
    // The body is nested as a JSON value, not as a string holding JSON.
    const nlohmann::json document {{"header", {{"command", command}, {"status", status}}}, {"responseBodyJson", body}};
    return QString::fromStdString(document.dump());
}

// Builds the batch of five replies. A null end leaves out_time out altogether, and sessionStatus
// applies to the session name reply alone; the other four are reported as completed.
QString batch(const char* trackID, const char* format, const char* position, const char* end, const char* sessionStatus) {
    nlohmann::json selection {{"in_time", position}};
    if (end) {
        selection["out_time"] = end;
    }
    const QStringList replies {
        reply("RegisterConnection", nlohmann::json::object(), "Completed"),
        reply("GetSessionName", {{"session_name", "Session A"}}, sessionStatus),
        reply("GetSessionSampleRate", {{"sample_rate", "SR_48000"}}, "Completed"),
        reply("GetTrackList", {{"track_list", nlohmann::json::array({{{"id", trackID}, {"name", "FX"}, {"format", format}}})}},
              "Completed"),
        reply("GetTimelineSelection", selection, "Completed"),
    };
    return replies.join(hyphens50);
}

void checkFinalSendBatch() {
    PTSLTrackIdentity target;
    target.id = QStringLiteral("target");
    target.name = QStringLiteral("FX");
    // The guard answers the selection end when the batch shows exactly the captured state, else nothing.
    const auto guard = [&](const QString& output) {
        return PTSLAppleEvents::legacySendStateOut(output, QStringLiteral("Session A"), 48000, target, 2,
                                                   QStringLiteral("24000"));
    };
    check(guard(batch("target", "TFormat_Stereo", "24000", "24000", "Completed")).has_value(),
          QStringLiteral("final send guard must accept the exact session, track, format, and cursor"));
    // Every entry departs from the accepted batch in one point: the track id, the mono format, a
    // cursor one sample later, no selection end, and a session name reply that is still queued.
    const QStringList wrong {
        batch("other", "TFormat_Stereo", "24000", "24000", "Completed"),
        batch("target", "TFormat_Mono", "24000", "24000", "Completed"),
        batch("target", "TFormat_Stereo", "24001", "24000", "Completed"),
        batch("target", "TFormat_Stereo", "24000", nullptr, "Completed"),
        batch("target", "TFormat_Stereo", "24000", "24000", "Queued"),
    };
    for (const QString& output : wrong) {
        check(!guard(output).has_value(),
              QStringLiteral("final send guard must reject wrong destination and incomplete replies"));
    }
    const nlohmann::json request = PTSLAppleEvents::legacyInsertionPointRequest(QStringLiteral("1956|1"));
    // The exact size matters: the loop below proves nothing about an empty object, which would
    // otherwise pass.
    bool collapsed = request.is_object() && request.size() == 5;
    for (const auto& [key, value] : request.items()) {
        // The type test comes first because get<std::string>() throws on a value of another type.
        // With five equal values the start and end of the selection coincide.
        collapsed = collapsed && value.is_string() && value.get<std::string>() == "1956|1";
    }
    check(collapsed, QStringLiteral("legacy selection collapse must use the host's main counter format"));
}

// Takes a snapshot so that entries can be counted and walked again. The order of a directory
// iterator is unspecified, so callers must not rely on positions, and a missing folder makes it
// throw.
std::vector<fs::directory_entry> listing(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        entries.push_back(entry);
    }
    return entries;
}

void checkCounterPersistence() {
    TemporaryFolder folder(QStringLiteral("lumeret-counter-check-"));
    const fs::path support(QFile::encodeName(folder.path()).toStdString());
    const QString p1 = QStringLiteral("/Project One/Audio Files");
    const QString p2 = QStringLiteral("/Project Two/Audio Files");
    const auto reserve = [&](const QString& session, const QString& name, int maximum) {
        return LegacySpotCounterStore::reserve(session, name, support, maximum);
    };

    // The calls inside the braces run from left to right, which the expected numbers depend on. In
    // the first project "Wind", "wind" and "Wind" share one count and get 1, 2 and 3, "Rain"
    // starts its own at 1, and the second project starts "Wind" at 1 again.
    const std::vector<int64_t> numbers {reserve(p1, QStringLiteral("Wind"), 1024), reserve(p1, QStringLiteral("Rain"), 1024),
                                        reserve(p1, QStringLiteral("wind"), 1024), reserve(p1, QStringLiteral("Wind"), 1024),
                                        reserve(p2, QStringLiteral("Wind"), 1024)};
    check(numbers == std::vector<int64_t> {1, 1, 2, 3, 1},
          QStringLiteral("Spot count persists by visible name and project, including case-insensitive duplicates"));

    const fs::path counters = LegacySpotCounterStore::counterDirectory(support);
    auto entries = listing(counters);
    // Five reservations touched three pairs of project and name, hence three records. A file name
    // has 68 characters: 64 and the four of the ".txt" extension.
    bool opaque = entries.size() == 3;
    for (const auto& entry : entries) {
        opaque = opaque && entry.path().filename().string().size() == 68;
    }
    check(opaque, QStringLiteral("counter directory stores one opaque small record per name and project"));

    // Three records are already there, so four new names would make seven if the limit of 3 passed
    // to each call were not applied.
    for (int i = 0; i < 4; ++i) {
        reserve(p1, QStringLiteral("eviction-%1").arg(i), 3);
    }
    entries = listing(counters);
    const auto textFiles = std::count_if(entries.begin(), entries.end(),
                                         [](const fs::directory_entry& entry) { return entry.path().extension() == ".txt"; });
    check(textFiles == 3, QStringLiteral("counter storage remains bounded to the configured entry limit"));

    // The file has a record's extension but belongs to no reservation. At 1,048,577 bytes it is
    // one byte larger than 1 MiB.
    const fs::path oversized = counters / "oversized-unused.txt";
    {
        // The scope closes the stream, so the file has its full size on disk before the next
        // reservation looks at the folder.
        std::ofstream out(oversized, std::ios::binary);
        const std::string zeros(1'048'577, '\0');
        out.write(zeros.data(), std::streamsize(zeros.size()));
        if (!out) {
            throw std::runtime_error("could not write " + oversized.string());
        }
    }
    // Pruning happens as part of a reservation, so one more is needed. It must bring the folder
    // back to three files and remove the oversized one.
    reserve(p1, QStringLiteral("trigger-size-prune"), 3);
    entries = listing(counters);
    uintmax_t total = 0;
    for (const auto& entry : entries) {
        std::error_code error;
        const uintmax_t size = entry.file_size(error);
        // A size that cannot be read counts as 0 instead of ending the check with an exception.
        total += error ? 0 : size;
    }
    check(entries.size() == 3 && total < 1'048'577 && !fs::exists(oversized),
          QStringLiteral("counter storage remains below its byte and file limits"));
}

// ---- placement verdicts

LegacySpotPlacementDetail detailOf(const LegacySpotEDLReport& report) {
    // Derives why a placement failed for an expected clip on track FX, starting at sample 24000
    // and 48000 samples long. The order of the tests decides the answer: an unreadable row makes
    // the report unusable, and the headers are settled before the rows are compared with them.
    if (report.hasUnreadableRow) {
        return LegacySpotPlacementDetail::ambiguous;
    }
    const QStringList headers = report.targetHeaders(QStringLiteral("FX"));
    // Without an FX header, a marker row found elsewhere means the clip went to another track;
    // with no rows at all it is simply absent.
    if (headers.isEmpty()) {
        return report.rows.empty() ? LegacySpotPlacementDetail::absent : LegacySpotPlacementDetail::moved;
    }
    // Tested before the rows: with two FX sections, even rows that look right cannot be assigned
    // to one of them.
    if (headers.size() > 1) {
        return LegacySpotPlacementDetail::duplicate;
    }
    if (report.rows.empty()) {
        return LegacySpotPlacementDetail::absent;
    }
    for (const LegacySpotEDLRow& row : report.rows) {
        if (row.track != headers.front()) {
            return LegacySpotPlacementDetail::moved;
        }
    }
    if (report.rows.size() > 1) {
        return LegacySpotPlacementDetail::ambiguous;
    }
    const LegacySpotEDLRow& row = report.rows.front();
    if (row.start != 24000) {
        return LegacySpotPlacementDetail::moved;
    }
    const int64_t length = row.end - row.start;
    // One sample either way counts as full length. This value means that no fault was found in the
    // row, not that something is wrong with it.
    if (std::llabs(length - 48000) <= 1) {
        return LegacySpotPlacementDetail::unverified;
    }
    // Beyond that tolerance, a longer clip is left ambiguous and a shorter one is trimmed.
    return length >= 48000 ? LegacySpotPlacementDetail::ambiguous : LegacySpotPlacementDetail::trimmed;
}

void checkPlacementDetails() {
    struct Case {
        const char* fixture;
        LegacySpotPlacementDetail detail;
        const char* message;
    };
    // Row lengths are end minus start: 24000 to 72000 gives 48000, the full clip, and 24000 to
    // 60000 gives 36000, a trimmed one. The duplicate fixture has two exact rows, yet its two FX
    // headers decide first.
    const Case cases[] = {
        {"TRACK NAME:\tFX\n1\t1\tCue_s123\t24000\t72000\n", LegacySpotPlacementDetail::unverified,
         "an exact row is not a failure detail"},
        {"TRACK NAME:\tFX\n1\t1\tCue_s123\t24000\t60000\n", LegacySpotPlacementDetail::trimmed,
         "a shorter clip is reported as trimmed"},
        {"TRACK NAME:\tFX", LegacySpotPlacementDetail::absent, "a missing marker row is reported as absent"},
        {"TRACK NAME:\tFX\n1\t1\tCue_s123\t24000\t72000\n\nTRACK NAME:\tFX\n1\t1\tCue_s123\t24000\t72000\n",
         LegacySpotPlacementDetail::duplicate, "two destination sections are reported as duplicate"},
        {"TRACK NAME:\tOther\n1\t1\tCue_s123\t24000\t72000\n", LegacySpotPlacementDetail::moved,
         "a marker on another track is reported as moved"},
    };
    for (const Case& c : cases) {
        const LegacySpotEDLReport report =
            PTSLAppleEvents::legacyAppleEventRows(QString::fromUtf8(c.fixture), QStringLiteral("Cue_s123"), {});
        check(rawValue(detailOf(report)) == rawValue(c.detail), QString::fromUtf8(c.message));
    }
}

// Builds small reports and compares the verdict for each pair of before and after. The expected
// range is the same throughout: start 23975952 plus 48000 samples ends at 24023952. The unrelated
// clip on Other occupies exactly that range, so position without the marker name must not be
// enough.
void verdictAssertions() {
    const QString e0 = QStringLiteral(
        "TRACK NAME:\tFX (Stereo)\n1\t1\tExisting.L\t23900000\t23948000\n2\t2\tExisting.R\t23900000\t23948000\n"
        "TRACK NAME:\tOther\n1\t1\tUnrelated\t23975952\t24023952");
    const QString existingR = QStringLiteral("2\t2\tExisting.R\t23900000\t23948000");
    const QString pair1 = QStringLiteral("1\t3\tSpotCue.L\t23975952\t24023952\n2\t4\tSpotCue.R\t23975952\t24023952");
    const QString pair2 = QStringLiteral("1\t5\tSpotCue.L\t23975952\t24023952\n2\t6\tSpotCue.R\t23975952\t24023952");
    QString e1 = e0;
    // Inserting after the existing right channel keeps the new pair inside the FX section.
    e1.replace(existingR, existingR + QLatin1Char('\n') + pair1);
    // Appended at the end, the same pair falls under the header of Other, the last one in the
    // report.
    const QString e2 = e0 + QStringLiteral("\n1\t2\tSpotCue.L\t23975952\t24023952\n2\t3\tSpotCue.R\t23975952\t24023952");
    QString e3 = e1;
    // Adds a second pair with the same names and range but later event numbers, so two equally
    // good placements exist.
    e3.replace(pair1, pair1 + QLatin1Char('\n') + pair2);
    QString e4 = e1;
    // Moves the start by one sample and leaves the end alone. The replacement also reaches the
    // unrelated clip, which has the same start.
    e4.replace(QStringLiteral("23975952"), QStringLiteral("23975953"));
    // Already contains clips with the marker, at an earlier position, before the send takes place.
    const QString p0 = QStringLiteral(
        "TRACK NAME:\tFX (Stereo)\n1\t1\tSpotCue.L\t23900000\t23948000\n2\t2\tSpotCue.R\t23900000\t23948000");
    const QString n0 =
        QStringLiteral("TRACK NAME:\tFX (Stereo)\n1\t1\tOther.L\t23900000\t23948000\n2\t2\tOther.R\t23900000\t23948000");
    const QString n1 = n0 + QStringLiteral("\n1\t3\tSpotCue.1.L\t23975952\t24023952\n2\t4\tSpotCue.1.R\t23975952\t24023952");
    const auto mono = [](const char* suffix) {
        return QStringLiteral("TRACK NAME:\tMono\n1\t1\tSpotCue_mervaneFragment.L") + QString::fromUtf8(suffix) +
               QStringLiteral("\t23975952\t24023952");
    };
    // A five-channel send split over three tracks. Read as a family name, SpotCue also covers
    // SpotCue.C and SpotCue.1.L, so verifying one part needs the markers of the other two
    // excluded.
    const QString f0 = QStringLiteral(
        "TRACK NAME:\tCenter (Mono)\n1\t1\tSpotCue.C\t23975952\t24023952\nTRACK NAME:\tFront (Stereo)\n"
        "1\t1\tSpotCue.L\t23975952\t24023952\n2\t2\tSpotCue.R\t23975952\t24023952\nTRACK NAME:\tSurrounds (Stereo)\n"
        "1\t1\tSpotCue.1.L\t23975952\t24023952\n2\t2\tSpotCue.1.R\t23975952\t24023952");
    QString f1 = f0;
    // Removes the right channel from the Front track. The matching clip on Surrounds is named
    // SpotCue.1.R, so the search text cannot hit it; an empty line stays behind.
    f1.replace(f1.indexOf(QStringLiteral("2\t2\tSpotCue.R\t23975952\t24023952")),
               QStringLiteral("2\t2\tSpotCue.R\t23975952\t24023952").size(), QString());

    using R = LegacySpotPlacementResult;
    struct Row {
        std::optional<QString> before;
        QString after;
        const char* track;
        const char* marker;
        int channels;
        bool baseline;
        QStringList excluded;
        R verdict;
        const char* message;
    };
    const QString fx = QStringLiteral("FX");
    const QStringList none;
    // What the Front track has to ignore: the center clip and the surround pair.
    const QStringList frontSiblings {QStringLiteral("SpotCue.C"), QStringLiteral("SpotCue.1")};
    // The rows without a before report use baseline false and stand for a send judged by its
    // marker alone. The first six pair that mode with the normal one for a good, a missing and a
    // misplaced clip.
    const Row rows[] = {
        {e0, e1, "FX", "SpotCue", 2, true, none, R::verified,
         "placement verifies only when every expected channel appears at the exact sample range"},
        {std::nullopt, e1, "FX", "SpotCue", 2, false, none, R::verified, "a unique trial marker verifies against the post-Spot EDL"},
        {e0, e0, "FX", "SpotCue", 2, true, none, R::absent, "unchanged EDL reports the placement absent"},
        {std::nullopt, e0, "FX", "SpotCue", 2, false, none, R::absent, "missing trial marker remains absent"},
        {e0, e2, "FX", "SpotCue", 2, true, none, R::ambiguous, "a matching clip on a different track is ambiguous, not absent"},
        {std::nullopt, e2, "FX", "SpotCue", 2, false, none, R::ambiguous, "trial marker on another track remains ambiguous"},
        {std::nullopt, mono(".A1"), "Mono", "SpotCue_mervaneFragment.L", 1, false, none, R::verified,
         "Pro Tools mono .A1 suffix preserves a uniquely named L placement"},
        {std::nullopt, mono(".1.A1"), "Mono", "SpotCue_mervaneFragment.L", 1, false, none, R::verified,
         "numbered mono .A1 suffix remains verifiable"},
        {std::nullopt, mono(".A2"), "Mono", "SpotCue_mervaneFragment.L", 1, false, none, R::ambiguous,
         "another mono channel suffix must not be accepted as channel one"},
        {n0, n1, "FX", "SpotCue", 2, true, none, R::verified,
         "numbered stereo clip suffixes .1.L and .1.R verify as the expected pair"},
        {std::nullopt, f0, "Front", "SpotCue", 2, false, none, R::ambiguous,
         "unexcluded 5.0 sibling markers reproduce the false rejection"},
        {std::nullopt, f0, "Center", "SpotCue.C", 1, false, {QStringLiteral("SpotCue"), QStringLiteral("SpotCue.1")},
         R::verified, "5.0 mono placement must remain independently verifiable"},
        {std::nullopt, f0, "Front", "SpotCue", 2, false, frontSiblings, R::verified,
         "5.0 stereo placement must ignore the verified mono sibling marker"},
        {std::nullopt, f0, "Surrounds", "SpotCue.1", 2, false, {QStringLiteral("SpotCue.C"), QStringLiteral("SpotCue")},
         R::verified, "5.0 second stereo placement must remain independently verifiable"},
        {std::nullopt, f1, "Front", "SpotCue", 2, false, frontSiblings, R::ambiguous,
         "ignoring a sibling must not accept a partial stereo placement"},
        {e0, e4, "FX", "SpotCue", 2, true, none, R::ambiguous,
         "a marker at the wrong sample is ambiguous because the send may have landed incorrectly"},
        {p0, e1, "FX", "SpotCue", 2, true, none, R::ambiguous,
         "a marker already present before the send cannot prove the new placement"},
        {e0, e3, "FX", "SpotCue", 2, true, none, R::ambiguous, "multiple exact placements are ambiguous"},
    };
    for (const Row& row : rows) {
        // Start and duration are fixed here, so a row can only vary the reports, track, marker,
        // channel count and exclusions.
        check(placement(row.before, row.after, QString::fromUtf8(row.track), QString::fromUtf8(row.marker), 23975952,
                        48000, row.channels, row.baseline, row.excluded) == row.verdict,
              QString::fromUtf8(row.message));
    }
}

// Generates reports for 6, 12 and 15 channels and spoils them one way at a time. Only the full
// set, on the right track and in order, may verify.
void checkSurroundFixtures() {
    struct Destination {
        const char* track;
        const char* format;
        QStringList channels;
    };
    QStringList ninePointOhSix;
    for (int i = 1; i <= 15; ++i) {
        ninePointOhSix << QStringLiteral("Ch%1").arg(i);
    }
    const Destination destinations[] = {
        {"FX51", "5.1", {"L", "C", "R", "Ls", "Rs", "LFE"}},
        {"FX714", "7.1.4", {"L", "C", "R", "Lss", "Rss", "Lsr", "Rsr", "LFE", "Ltf", "Rtf", "Ltr", "Rtr"}},
        {"FX906", "9.0.6", ninePointOhSix},
    };
    for (const Destination& destination : destinations) {
        const QString track = QString::fromUtf8(destination.track);
        const QString format = QString::fromUtf8(destination.format);
        const int n = int(destination.channels.size());
        // Also serves as the report from before the send: the track exists and has no clips.
        const QString header = QStringLiteral("TRACK NAME:\t") + track + QStringLiteral(" (") + format + QLatin1Char(')');
        QStringList rows;
        for (int k = 1; k <= n; ++k) {
            // Channel k gets k as both its channel and event number. For 5.1 the second row reads
            // 2, 2, SurroundCue.C and then the common range.
            rows << QStringLiteral("%1\t%1\tSurroundCue.%2\t23975952\t24023952").arg(k).arg(destination.channels[k - 1]);
        }
        const auto verdict = [&](const QString& after) {
            return placement(header, after, track, QStringLiteral("SurroundCue"), 23975952, 48000, n, true);
        };
        const QString all = rows.join(QLatin1Char('\n'));
        check(verdict(header + QLatin1Char('\n') + all) == LegacySpotPlacementResult::verified,
              format + QStringLiteral(" placement verifies with every channel in order"));
        // Leaves out the last channel. The clips that are present are all exact, so the verdict
        // has to come from comparing their number with the channel count.
        check(verdict(header + QLatin1Char('\n') + rows.mid(0, n - 1).join(QLatin1Char('\n'))) ==
                  LegacySpotPlacementResult::ambiguous,
              QStringLiteral("partial ") + format + QStringLiteral(" placement is ambiguous"));
        // Adds the first channel's clip once more, on channel 1 with event number n + 1, after a
        // complete set.
        check(verdict(header + QLatin1Char('\n') + all +
                      QStringLiteral("\n1\t%1\tSurroundCue.%2\t23975952\t24023952").arg(n + 1).arg(destination.channels.front())) ==
                  LegacySpotPlacementResult::ambiguous,
              QStringLiteral("duplicate ") + format + QStringLiteral(" channel is ambiguous"));
        check(verdict(QStringLiteral("TRACK NAME:\tOther (") + format + QStringLiteral(")\n") + all) ==
                  LegacySpotPlacementResult::ambiguous,
              format + QStringLiteral(" placement on another track is ambiguous"));
        if (format != QStringLiteral("9.0.6")) {
            QStringList swapped = rows;
            // Exchanges the leading channel numbers of the first two rows, so L claims channel 2
            // and C or its counterpart claims channel 1. Replacing a single character works
            // because both numbers have one digit. The set named Ch1 to Ch15 does not go through
            // this step.
            swapped[0] = QStringLiteral("2") + swapped[0].mid(1);
            swapped[1] = QStringLiteral("1") + swapped[1].mid(1);
            check(verdict(header + QLatin1Char('\n') + swapped.join(QLatin1Char('\n'))) == LegacySpotPlacementResult::ambiguous,
                  QStringLiteral("out-of-order ") + format + QStringLiteral(" channels are ambiguous"));
        }
    }
}

// ---- session media

void writeFixture(const fs::path& path, int channels, double rate) {
    AudioFileWriter::Settings settings;
    settings.sampleRate = rate;
    settings.channels = channels;
    settings.format = AudioFileWriter::SampleFormat::float32;
    if (channels > 2) {
        // The upper 16 bits hold the kind of layout and the lower 16 the number of channels, so 6
        // channels give 147 * 65536 + 6 = 9633798. Mono and stereo files are written without a
        // tag.
        settings.channelLayoutTag = (147u << 16) | uint32_t(channels);  // discrete, in order
    }
    // A tenth of a second at 44100 Hz and about 0.092 s at 48000 Hz.
    constexpr int frames = 4410;
    std::vector<float> samples(size_t(frames) * size_t(channels));
    for (int j = 0; j < frames; ++j) {
        const float value = std::sin(float(j) * 0.01f) * 0.25f;
        for (int c = 0; c < channels; ++c) {
            // Samples are interleaved: frame j starts at j * channels. All channels of a frame
            // carry the same sine value, with a peak of at most 0.25.
            samples[size_t(j) * size_t(channels) + size_t(c)] = value;
        }
    }
    AudioFileWriter writer(path, settings);
    writer.writeInterleaved(samples.data(), frames);
    writer.close();
}

// Resolves links and dot segments, so that two spellings of one folder compare equal. The path
// need not exist in full.
fs::path standardised(const fs::path& path) { return fs::weakly_canonical(path); }

// A session report with one online file. The heading of the offline section follows directly and
// marks where the online list ends.
QString fileListText(const QString& name, const QString& location) {
    return QStringLiteral("O N L I N E  F I L E S  I N  S E S S I O N\nFilename\tLocation\n") + name + QLatin1Char('\t') +
           location + QStringLiteral("\nO F F L I N E  F I L E S  I N  S E S S I O N");
}

void checkSessionMedia() {
    TemporaryFolder root(QStringLiteral("mervane-legacy-media-"));
    const fs::path r(QFile::encodeName(root.path()).toStdString());
    const fs::path audioFiles = r / "Audio Files";
    const fs::path custom = r / "Custom Folder";
    fs::create_directories(audioFiles);
    fs::create_directories(custom);

    // The 1-channel and 12-channel fixtures are at 44100 Hz and have to be converted to the
    // session rate of 48000; the others already have it.
    const std::pair<int, double> fixtures[] = {{1, 44100}, {2, 48000}, {6, 48000}, {12, 44100}, {64, 48000}};
    for (const auto& [channels, rate] : fixtures) {
        const fs::path fixture = r / ("fixture-" + std::to_string(channels) + "-" + std::to_string(int(rate)) + ".wav");
        writeFixture(fixture, channels, rate);

        const fs::path prepared = LegacySpotMedia::prepare(fixture, audioFiles, 48000, false);
        const AudioFile preparedFile(prepared);
        // Paths are compared after resolving links, because a temporary folder may be reached
        // through one. The rate is a floating-point value and gets a small tolerance.
        check(standardised(prepared.parent_path()) == standardised(audioFiles) && fs::exists(prepared) &&
                  preparedFile.channelCount() == channels && std::abs(preparedFile.sampleRate() - 48000) <= 0.01 &&
                  LegacySpotMedia::frameCount(prepared) >= 1,
              QStringLiteral("session media was not retained as a valid 24-bit WAV"));

        const fs::path q1 = LegacySpotMedia::prepare(fixture, custom, 48000, false);
        // Prepares a file that already lies in the chosen folder. The result must be a second
        // file, with the first still present and readable, so the source is not overwritten by its
        // own copy.
        const fs::path q2 = LegacySpotMedia::prepare(q1, custom, 48000, false);
        check(standardised(q1.parent_path()) == standardised(custom) && standardised(q2) != standardised(q1) &&
                  LegacySpotMedia::frameCount(q1) > 0 && fs::exists(q1),
              QStringLiteral("custom media was not retained in the selected folder"));

        // Disks here often have no label, and an unlabelled location can never be matched: the check
        // then names the volume itself, through the reader the verification takes.
        QString volume = PTSLAppleEvents::fileSystemVolumeName(q1);
        if (volume.isEmpty()) {
            volume = QStringLiteral("Lumeret Check Disk");
        }
        const auto volumeName = [volume](const fs::path&) { return volume; };
        // Builds a colon-separated location from the volume, the path parts below the root and a
        // closing colon: with volume Disk, /tmp/x/Custom Folder becomes Disk:tmp:x:Custom Folder:
        // in the report.
        QStringList components {volume};
        for (const auto& part : custom.relative_path()) {
            components << QString::fromStdString(part.string());
        }
        const QString location = components.join(QLatin1Char(':')) + QLatin1Char(':');
        const QString name = QString::fromStdString(q1.filename().string());
        // The second report has the right file name under another location, so a match on the name
        // alone would fail this check.
        check(PTSLAppleEvents::legacyMediaReferencePresent(fileListText(name, location), q1, volumeName) &&
                  !PTSLAppleEvents::legacyMediaReferencePresent(fileListText(name, QStringLiteral("Another Disk:Lost:")),
                                                                q1, volumeName),
              QStringLiteral("custom media location verification accepted a missing or wrong file"));
    }
}

}  // namespace

// Each step builds its own fixtures and uses nothing from the one before, so the order carries no
// dependency.
void run() {
    checkReadableMarkers();
    checkTrialMarkers();
    checkFinalSendBatch();
    checkCounterPersistence();
    checkPlacementDetails();
    verdictAssertions();
    checkSurroundFixtures();
    checkSessionMedia();
}

}  // namespace lumeret::LegacySpotSelfCheck
