/*
 * Checks how the channels of selected sounds are shared out over selected Pro Tools tracks, and
 * what is said when that cannot be done. Small WAV files are written to a temporary folder and
 * scanned into records, and their headers are read again by the planner's own reader, so the
 * folder must outlive the planning. Most cases call the planner directly and turn its result into
 * short text for comparison. The later ones use the background route, which reads headers on
 * another thread and answers through the main event loop, so they have to pump it. Results are
 * compared in order, since the order of segments is part of the answer.
 */
#include "mainwindow/spot/SpotSegmentPlanning.h"

#include "catalogue/metadata/WAVMetadataReader.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/TempDir.h"
#include "platform/MainThread.h"
#include "platform/Preferences.h"
#include "spot/planner/TrackLayoutPreferences.h"
#include "support/EventPump.h"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace lumeret {
namespace {

using namespace std::chrono_literals;
using SpotChannelPlanner::PlanError;
using SpotSegmentPlanning::SelectedChannels;
using Case = PlanError::Case;

// One generated sound: a short poly WAV with iXML track names and, when given, an extensible format.
struct Sound {
    // Serves as the record's id, as the key of the chosen channels and, in decimal, as the id
    // carried by a planning error. It has to be unique within one case.
    qint64 id;
    std::string file;
    uint16_t channels;
    uint32_t rate;
    std::vector<std::string> trackNames;  // iXML TRACK_LIST, may name fewer tracks than channels
    // When absent, the file gets a plain format header with no speaker positions.
    std::optional<uint32_t> mask = std::nullopt;
};

// Both indexes count from 1, so {"Boom", "Lav"} gives tracks 1 and 2. The number of names is
// independent of the file's channel count, which is how a file that names too few is made.
std::string ixml(const std::vector<std::string>& names) {
    std::string text = "<BWFXML><TRACK_LIST>";
    for (size_t i = 0; i < names.size(); ++i) {
        text += "<TRACK><CHANNEL_INDEX>" + std::to_string(i + 1) + "</CHANNEL_INDEX><INTERLEAVE_INDEX>" +
                std::to_string(i + 1) + "</INTERLEAVE_INDEX><NAME>" + names[i] + "</NAME></TRACK>";
    }
    return text + "</TRACK_LIST></BWFXML>";
}

// The record as the catalogue holds it after a scan: the file's declared channel names.
AudioRecord writeSound(const fixtures::TempDir& dir, const Sound& sound) {
    fixtures::WavBuilder builder;
    builder.format(fixtures::SampleFormat::int16, sound.channels, sound.rate);
    if (sound.mask) builder.extensible(*sound.mask);
    // Four samples per channel are enough, since planning looks at channel counts and layout and
    // not at the audio.
    builder.samples(std::vector<std::vector<double>>(sound.channels, std::vector<double>(4, 0.25)));
    // With no names the chunk is left out altogether, which is different from an iXML chunk with
    // an empty track list.
    if (!sound.trackNames.empty()) builder.chunk("iXML", fixtures::ixmlChunk(ixml(sound.trackNames)));
    const auto path = dir / sound.file;
    builder.write(path);

    AudioRecord record;
    record.id = sound.id;
    record.path = QString::fromStdString(path.string());
    record.filename = QString::fromStdString(sound.file);
    record.fileExtension = QStringLiteral("wav");
    record.channels = sound.channels;
    record.sampleRate = sound.rate;
    // The names are read back from the written file and not copied from `sound`, so the record
    // holds what the metadata reader really finds.
    record.channelNames = WAVMetadataReader::read(path).channelNames;
    return record;
}

// An absent width or index stands for a track whose value is not known. The name falls back to the
// id, so a case that does not care about names can leave it out.
PTSLSelectedTrack track(const char* id, std::optional<int> width, std::optional<int> index,
                        std::optional<QString> name = std::nullopt) {
    return PTSLSelectedTrack {QString::fromLatin1(id), name ? name : QString::fromLatin1(id), width, index};
}

// A planned segment cut down to ids and channels, so that an expected plan fits on a line.
struct Segment {
    qint64 record;
    QString track;
    std::vector<int> channels;
    bool operator==(const Segment&) const = default;
};

using Planned = std::variant<std::vector<Segment>, PlanError>;

// Keeps the planner's order of segments and of channels and sorts nothing, so a plan with the
// right parts in the wrong order still fails.
Planned compact(const SpotSegmentPlanning::PlanResult& result) {
    if (const auto* error = std::get_if<PlanError>(&result)) return *error;
    std::vector<Segment> out;
    for (const auto& segment : std::get<std::vector<PlannedSpotSegment>>(result)) {
        out.push_back({segment.record.id, segment.track.id, segment.channels});
    }
    return out;
}

// A plan becomes text such as "2->a[0 ] 2->b[1 ] ", and an error its case number followed by its
// id. The same error case for two different sounds therefore does not compare equal.
std::string describe(const Planned& planned) {
    if (const auto* error = std::get_if<PlanError>(&planned)) {
        return "error " + std::to_string(int(error->value())) + " " + error->id().toStdString();
    }
    std::string text;
    for (const Segment& s : std::get<std::vector<Segment>>(planned)) {
        text += std::to_string(s.record) + "->" + s.track.toStdString() + "[";
        for (int c : s.channels) text += std::to_string(c) + " ";
        text += "] ";
    }
    return text;
}

// Reads the headers on the calling thread, so the files behind `records` must still exist. An
// empty `selected` map means that no sound has its channels restricted.
SpotSegmentPlanning::PlanResult planFromDisk(const std::vector<AudioRecord>& records,
                                             const std::vector<PTSLSelectedTrack>& tracks,
                                             const SelectedChannels& selected = {},
                                             std::array<int, 5> slotMap = TrackLayoutPreferences::defaultSlots) {
    return SpotSegmentPlanning::plannedSpotSegments(records, tracks, selected,
                                                    SpotSegmentPlanning::readHeaders(records), slotMap);
}

const std::vector<std::string> fiveOne {"L", "R", "C", "LFE", "Ls", "Rs"};
const std::vector<std::string> sevenOne {"L", "R", "C", "LFE", "Ls", "Rs", "Rls", "Rrs"};
const std::vector<std::string> fiveZero {"L", "R", "C", "Ls", "Rs"};

const Sound amb51 {51, "amb51.wav", 6, 48000, fiveOne};
const Sound amb71 {71, "amb71.wav", 8, 48000, sevenOne};
const Sound amb50 {50, "amb50.wav", 5, 48000, fiveZero};
const Sound boomLav {2, "boomlav.wav", 2, 96000, {"Boom", "Lav"}};
const Sound boomLav2 {3, "boomlav2.wav", 2, 44100, {"Boom", "Lav"}};
// Six channels whose iXML names only the first four.
const Sound shortNames {61, "poly6.wav", 6, 48000, {"L", "R", "C", "LFE"}};
// 0x3F has six bits set, one speaker for each of the six channels, so the layout is known even
// though iXML names only four of them.
const Sound shortNamesMask {62, "poly6mask.wav", 6, 48000, {"L", "R", "C", "LFE"}, 0x3F};
// 0x3 has two bits set for six channels. Such a mask is refused even on a single track of the
// right width.
const Sound maskTooNarrow {63, "poly6narrow.wav", 6, 48000, {}, 0x3};
// Two channels with neither names nor mask, so nothing in the file describes a layout.
const Sound unknownChannels {7, "unknown.wav", 2, 48000, {}};

// The id is part of the file name, so many of these can share one folder.
Sound mono(qint64 id, uint32_t rate) {
    return Sound {id, "mono" + std::to_string(id) + ".wav", 1, rate, {"Mono"}};
}

// `selected` maps a sound's id to its chosen channels, counted from 0. A sound without an entry
// uses all its channels, while an entry with an empty list is a real, empty choice and leads to an
// invalidRecord error.
struct PlanCase {
    const char* name;
    std::vector<Sound> sounds;
    std::vector<PTSLSelectedTrack> tracks;
    SelectedChannels selected;
    Planned expected;
};

// Tracks are filled by session index and not in the order selected. The four mono files meet
// indexes 7, 3, 5 and 1, so they land on m4, m2, m3 and m1. When indexes are missing or repeated,
// selection order decides. In the mixed cases width matters too: with the six-channel track at
// index 0, the mono sound still goes to the mono track, and the segments still follow the order of
// the sounds.
TEST(SpotSegmentPlanning, PlansSoundsOntoTheSelectedTracks) {
    // All the channels of a 5.1 sound. With a known layout they go whole onto a track six channels
    // wide, or the plan fails with ambiguousLayout.
    const std::vector<int> six {0, 1, 2, 3, 4, 5};
    // Choosing only some channels lifts the layout rule. All of 5.1 over three stereo tracks is
    // refused, but channels 0, 1, 4, 5, 6 and 7 of a 7.1 sound are dealt out in pairs: {0, 1} to
    // A, {4, 5} to B and {6, 7} to C. Complete 5.0 on two stereo tracks and one mono is the
    // exception that may be split, because the slot map says which channels belong together. The
    // order of a choice is kept, so {1, 0} stays reversed.
    const std::vector<PlanCase> cases = {
        {"5.1 onto one six-channel track", {amb51}, {track("T6", 6, 4)}, {},
         std::vector<Segment> {{51, "T6", six}}},
        {"7.1 onto one eight-channel track", {amb71}, {track("T8", 8, 2)}, {},
         std::vector<Segment> {{71, "T8", {0, 1, 2, 3, 4, 5, 6, 7}}}},
        {"5.1 cannot be split over stereo tracks", {amb51}, {track("A", 2, 1), track("B", 2, 2), track("C", 2, 3)}, {},
         PlanError::withID(Case::ambiguousLayout, "51")},
        {"7.1 with six channels chosen is split as discrete channels", {amb71},
         {track("C", 2, 3), track("A", 2, 1), track("B", 2, 2)}, {{71, {0, 1, 4, 5, 6, 7}}},
         std::vector<Segment> {{71, "A", {0, 1}}, {71, "B", {4, 5}}, {71, "C", {6, 7}}}},
        {"mono files onto a row of tracks", {mono(1, 48000), mono(2, 44100), mono(3, 96000), mono(4, 48000)},
         {track("m1", 1, 7), track("m2", 1, 3), track("m3", 1, 5), track("m4", 1, 1)}, {},
         std::vector<Segment> {{1, "m4", {0}}, {2, "m2", {0}}, {3, "m3", {0}}, {4, "m1", {0}}}},
        {"iXML naming fewer tracks than channels leaves the channels discrete", {shortNames},
         {track("A", 2, 0), track("B", 2, 1), track("C", 2, 2)}, {},
         std::vector<Segment> {{61, "A", {0, 1}}, {61, "B", {2, 3}}, {61, "C", {4, 5}}}},
        {"a speaker mask makes the same file spatial", {shortNamesMask},
         {track("A", 2, 0), track("B", 2, 1), track("C", 2, 2)}, {}, PlanError::withID(Case::ambiguousLayout, "62")},
        {"a spatial file with a mask still fits one track of its width", {shortNamesMask}, {track("T6", 6, 9)}, {},
         std::vector<Segment> {{62, "T6", six}}},
        {"a mask naming fewer speakers than channels", {maskTooNarrow}, {track("T6", 6, 0)}, {},
         PlanError::plain(Case::channelCountMismatch)},
        {"mixed channel counts and rates", {mono(1, 44100), boomLav, amb51},
         {track("six", 6, 2), track("mono", 1, 0), track("st", 2, 1)}, {},
         std::vector<Segment> {{1, "mono", {0}}, {2, "st", {0, 1}}, {51, "six", six}}},
        {"mixed counts on tracks in another order", {mono(1, 44100), boomLav, amb51},
         {track("six", 6, 0), track("mono", 1, 1), track("st", 2, 2)}, {},
         std::vector<Segment> {{1, "mono", {0}}, {2, "st", {0, 1}}, {51, "six", six}}},
        {"unknown track indexes count in selection order", {boomLav},
         {track("a", 1, std::nullopt), track("b", 1, std::nullopt)}, {},
         std::vector<Segment> {{2, "a", {0}}, {2, "b", {1}}}},
        {"duplicate track indexes count in selection order", {boomLav}, {track("a", 1, 3), track("b", 1, 3)}, {},
         std::vector<Segment> {{2, "a", {0}}, {2, "b", {1}}}},
        {"a reversed selection keeps its source channels", {amb51}, {track("T", 2, 0)}, {{51, {1, 0}}},
         std::vector<Segment> {{51, "T", {1, 0}}}},
        {"5.0 onto two stereo and one mono track takes the slot map", {amb50},
         {track("M", 1, 2), track("F", 2, 0), track("S", 2, 1)}, {},
         std::vector<Segment> {{50, "F", {0, 1}}, {50, "S", {3, 4}}, {50, "M", {2}}}},
        {"5.0 with four channels chosen gets no slot groups", {amb50}, {track("F", 2, 0), track("S", 2, 1)},
         {{50, {0, 1, 3, 4}}}, std::vector<Segment> {{50, "F", {0, 1}}, {50, "S", {3, 4}}}},
        {"all segments of the first sound come first", {boomLav, boomLav2},
         {track("t3", 1, 3), track("t2", 1, 2), track("t1", 1, 1), track("t0", 1, 0)}, {},
         std::vector<Segment> {{2, "t0", {0}}, {2, "t1", {1}}, {3, "t2", {0}}, {3, "t3", {1}}}},
        {"no sounds", {}, {track("T", 2, 0)}, {}, PlanError::plain(Case::channelCountMismatch)},
        {"no tracks", {boomLav}, {}, {}, PlanError::plain(Case::channelCountMismatch)},
        {"a track of unknown width", {boomLav}, {track("a", 1, 0), track("b", std::nullopt, 1)}, {},
         PlanError::plain(Case::channelCountMismatch)},
        {"a repeated selected channel", {boomLav}, {track("a", 1, 0), track("b", 1, 1)}, {{2, {0, 0}}},
         PlanError::plain(Case::channelCountMismatch)},
        {"a selected channel past the source", {boomLav}, {track("a", 1, 0), track("b", 1, 1)}, {{2, {0, 2}}},
         PlanError::plain(Case::channelCountMismatch)},
        {"an empty selection goes to the planner", {boomLav}, {track("a", 1, 0)}, {{2, {}}},
         PlanError::withID(Case::invalidRecord, "2")},
        {"the planner's own errors pass through", {boomLav}, {track("a", 1, -1), track("b", 1, 4)}, {},
         PlanError::withID(Case::invalidTrack, "a")},
        {"more channels than the tracks hold", {amb51}, {track("a", 2, 0), track("b", 2, 1)}, {{51, {0, 1, 2, 3, 4}}},
         PlanError::plain(Case::channelCountMismatch)},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, because the same generated sounds and file names
        // come back in several cases.
        fixtures::TempDir dir;
        std::vector<AudioRecord> records;
        for (const Sound& sound : c.sounds) records.push_back(writeSound(dir, sound));
        const Planned got = compact(planFromDisk(records, c.tracks, c.selected));
        // Comparing text makes a failed case print both plans in full.
        EXPECT_EQ(describe(got), describe(c.expected));
    }
}

// Track a has index 2 and track b index 8, so channel 0 goes to tracks[1] and channel 1 to
// tracks[0], against the selection order. Whole segments are compared here, which also covers the
// names and widths that the short form drops.
TEST(SpotSegmentPlanning, SegmentsCarryTheRecordAndTheWholeTrack) {
    fixtures::TempDir dir;
    const AudioRecord record = writeSound(dir, boomLav);
    const std::vector<PTSLSelectedTrack> tracks {track("b", 1, 8, QStringLiteral("Lav")), track("a", 1, 2)};
    const auto result = planFromDisk({record}, tracks);
    ASSERT_TRUE(std::holds_alternative<std::vector<PlannedSpotSegment>>(result));
    EXPECT_EQ(std::get<std::vector<PlannedSpotSegment>>(result),
              (std::vector<PlannedSpotSegment> {{record, tracks[1], {0}}, {record, tracks[0], {1}}}));
}

TEST(SpotSegmentPlanning, ASoundOfUnknownChannelCountCannotBePlanned) {
    fixtures::TempDir dir;
    AudioRecord record = writeSound(dir, unknownChannels);
    // The file itself still has two channels and the track is two wide, so the plan would fit if
    // the count were taken from the header. The catalogue's count is required all the same.
    record.channels.reset();
    const auto result = planFromDisk({record}, {track("a", 2, 0)});
    EXPECT_EQ(describe(compact(result)), describe(PlanError::plain(Case::channelCountMismatch)));
}

// Each place in the stored list is a slot, and its value is the source channel that goes there.
// Here the slots fill F, S and M in turn, so {4, 3, 2, 1, 0} puts {4, 3} on F, {2, 1} on S and {0}
// on M.
TEST(SpotSegmentPlanning, TheStoredFiveZeroSlotMapIsUsedOnlyWhenItIsAPermutation) {
    fixtures::TempDir dir;
    const AudioRecord record = writeSound(dir, amb50);
    const std::vector<PTSLSelectedTrack> tracks {track("F", 2, 0), track("S", 2, 1), track("M", 1, 2)};
    struct SlotCase {
        QVariantList stored;
        std::vector<Segment> expected;
    };
    // The plan from the default map: the centre, channel 2, goes to the mono track and the
    // surrounds, 3 and 4, to the second stereo track. A list of four values, or one that repeats
    // 0, is no permutation of the five channels and falls back to this plan.
    const std::vector<Segment> byDefault {{50, "F", {0, 1}}, {50, "S", {3, 4}}, {50, "M", {2}}};
    const std::vector<SlotCase> cases = {
        {{4, 3, 2, 1, 0}, {{50, "F", {4, 3}}, {50, "S", {2, 1}}, {50, "M", {0}}}},
        {{0, 1, 2, 3}, byDefault},
        {{0, 0, 1, 2, 3}, byDefault},
    };
    for (const SlotCase& c : cases) {
        Preferences preferences {QString {}};
        preferences.set(TrackLayoutPreferences::key, c.stored);
        const auto result = planFromDisk({record}, tracks, {}, TrackLayoutPreferences::fiveZeroSlots(preferences));
        EXPECT_EQ(describe(compact(result)), describe(c.expected));
    }
}

// The message puts file names in curly quotation marks, so the expected text is built with the
// same characters.
QString quoted(const char* text) {
    return QStringLiteral("\u201C") + QString::fromUtf8(text) + QStringLiteral("\u201D");
}

TEST(SpotSegmentPlanning, TheMismatchMessageNamesChannelsLayoutAndTracks) {
    fixtures::TempDir dir;
    const AudioRecord surround = writeSound(dir, amb51);
    // Selected as C, A, B, but the message lists FX A, FX B and FX C, by session index.
    const std::vector<PTSLSelectedTrack> stereoTracks {track("t3", 2, 3, QStringLiteral("FX C")),
                                                       track("t1", 2, 1, QStringLiteral("FX A")),
                                                       track("t2", 2, 2, QStringLiteral("FX B"))};
    // The same headers serve the plan and the message, so both judge the layout by the same data.
    const auto headers = SpotSegmentPlanning::readHeaders({surround});
    const auto result = SpotSegmentPlanning::plannedSpotSegments({surround}, stereoTracks, {}, headers,
                                                                 TrackLayoutPreferences::defaultSlots);
    ASSERT_TRUE(std::holds_alternative<PlanError>(result));
    EXPECT_EQ(SpotSegmentPlanning::spatialLayoutMismatchMessage(std::get<PlanError>(result), {surround}, stereoTracks,
                                                                {}, headers),
              quoted("amb51.wav") +
                  " selected channels [L, R, C, LFE, Ls, Rs] have the 5.1, which cannot be split across selected "
                  "tracks [FX A (2 ch), FX B (2 ch), FX C (2 ch)] without a speaker-to-track map. Select one track "
                  "with a matching layout. Nothing was imported or spotted.");

    // The catalogue names four channels; the speaker mask names the layout.
    const AudioRecord poly = writeSound(dir, shortNamesMask);
    // Channels past the four catalogue names are labelled by their number counted from 1, so
    // indexes 4 and 5 become CH5 and CH6. The layout is still called 5.1, because the header's
    // mask covers all six.
    EXPECT_EQ(SpotSegmentPlanning::spatialLayoutMismatchMessage(PlanError::withID(Case::ambiguousLayout, "62"), {poly},
                                                                stereoTracks, {}, SpotSegmentPlanning::readHeaders({poly})),
              quoted("poly6mask.wav") +
                  " selected channels [L, R, C, LFE, CH5, CH6] have the 5.1, which cannot be split across selected "
                  "tracks [FX A (2 ch), FX B (2 ch), FX C (2 ch)] without a speaker-to-track map. Select one track "
                  "with a matching layout. Nothing was imported or spotted.");
}

// The record is built by hand with no file behind it, so the message has to make do with the
// catalogue.
TEST(SpotSegmentPlanning, TheMismatchMessageLabelsWhatItDoesNotKnow) {
    AudioRecord record;
    record.id = 42;
    record.filename = QStringLiteral("wide.wav");
    record.channels = 8;
    record.channelNames = {"L", "R", "C", "LFE", "Ls", "Rs"};
    // The second track has no name, width or index. The message uses its id as the name, gives it
    // 0 channels and lists it ahead of the track with index 5.
    const std::vector<PTSLSelectedTrack> tracks {{QStringLiteral("t2"), QStringLiteral("Dialog"), 1, 5},
                                                 {QStringLiteral("trk-9"), std::nullopt, std::nullopt, std::nullopt}};
    // The error's id "+42" is read as a number and finds record 42. The chosen channels {6, 0}
    // keep their order: index 6 is past the six names and becomes CH7, and index 0 is L. Six names
    // do not describe eight channels, so the layout is spelled out as a list of names.
    EXPECT_EQ(SpotSegmentPlanning::spatialLayoutMismatchMessage(PlanError::withID(Case::ambiguousLayout, "+42"),
                                                                {record}, tracks, {{42, {6, 0}}}, {{}}),
              quoted("wide.wav") +
                  " selected channels [CH7, L] have the speaker layout [L, R, C, LFE, Ls, Rs], which cannot be split "
                  "across selected tracks [trk-9 (0 ch), Dialog (1 ch)] without a speaker-to-track map. Select one "
                  "track with a matching layout. Nothing was imported or spotted.");
}

// A message needs three things: an ambiguousLayout error, an id that reads as a whole number, and
// a record with that id whose channel count is known. The first check meets all three, and those
// after it each miss one.
TEST(SpotSegmentPlanning, NoMismatchMessageWithoutASpatialLayoutErrorForAKnownSound) {
    AudioRecord record;
    record.id = 42;
    record.filename = QStringLiteral("wide.wav");
    record.channels = 6;
    AudioRecord unknown = record;
    unknown.id = 7;
    unknown.channels.reset();
    const std::vector<AudioRecord> records {record, unknown};
    const std::vector<PTSLSelectedTrack> tracks {track("a", 2, 0)};
    const auto message = [&](const PlanError& error) {
        return SpotSegmentPlanning::spatialLayoutMismatchMessage(error, records, tracks, {}, {});
    };
    EXPECT_TRUE(message(PlanError::withID(Case::ambiguousLayout, "42")).has_value());
    EXPECT_FALSE(message(PlanError::plain(Case::channelCountMismatch)));
    EXPECT_FALSE(message(PlanError::withID(Case::invalidRecord, "42")));
    // The list covers empty text, a sign alone, letters, spaces, trailing characters and
    // hexadecimal, none of which count as a number. 43 matches no record, and 7 matches the record
    // without a channel count. The two longest values do not fit in 64 bits and must not wrap
    // round to some other id.
    for (const char* id : {"", "+", "-", "abc", "4 2", " 42", "42x", "0x2A", "43", "7", "99999999999999999999",
                           "-99999999999999999999"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(message(PlanError::withID(Case::ambiguousLayout, QString::fromLatin1(id))));
    }
}

// The caller must not be held up by file access, so the reader may not run on the main thread,
// while the completion has to run there because it may touch the interface.
TEST(SpotSegmentPlanning, HeadersAreReadOffTheMainThreadAndTheAnswerArrivesOnIt) {
    fixtures::TempDir dir;
    const std::vector<AudioRecord> records {writeSound(dir, amb51), writeSound(dir, boomLav)};
    std::mutex mutex;
    int reads = 0;
    int readsOnMain = 0;
    const SpotSegmentPlanning::HeaderReader reader = [&](const AudioRecord& record) {
        {
            // The reader is called away from the main thread, perhaps for several sounds at once,
            // so the counters are changed under the lock.
            std::lock_guard lock(mutex);
            ++reads;
            if (isMainThread()) ++readsOnMain;
        }
        return SpotSegmentPlanning::readHeader(record);
    };
    std::optional<SpotSegmentPlanning::Outcome> outcome;
    bool answeredOnMain = false;
    int answers = 0;
    SpotSegmentPlanning::planOffMainThread(records, {track("T6", 6, 0), track("T2", 2, 1)}, {},
                                           TrackLayoutPreferences::defaultSlots, reader,
                                           [&](SpotSegmentPlanning::Outcome answer) {
                                               ++answers;
                                               answeredOnMain = isMainThread();
                                               outcome = std::move(answer);
                                           });
    EXPECT_EQ(answers, 0);  // never answered from inside the call
    ASSERT_TRUE(testing::pumpUntil([&] { return answers > 0; }));
    // Keeps the loop running after the first answer so that a second one would be counted.
    testing::pumpFor(50ms);
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(answeredOnMain);
    // One read for each of the two sounds: the planner must reuse those headers and not open the
    // files again.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(readsOnMain, 0);
    ASSERT_FALSE(outcome->error);
    ASSERT_EQ(outcome->segments.size(), 2u);
    EXPECT_EQ(outcome->segments[0].track.id, "T6");
    EXPECT_EQ(outcome->segments[1].track.id, "T2");
}

// This call passes neither a slot map nor a reader, so it takes the shorter route. A failure
// leaves the segments empty and carries both the error and its finished message, so the receiver
// needs no headers of its own to explain it.
TEST(SpotSegmentPlanning, TheBackgroundAnswerCarriesTheMismatchMessage) {
    fixtures::TempDir dir;
    const std::vector<AudioRecord> records {writeSound(dir, amb51)};
    std::optional<SpotSegmentPlanning::Outcome> outcome;
    SpotSegmentPlanning::planOffMainThread(records, {track("A", 2, 0), track("B", 2, 1), track("C", 2, 2)}, {},
                                           [&](SpotSegmentPlanning::Outcome answer) { outcome = std::move(answer); });
    ASSERT_TRUE(testing::pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->segments.empty());
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(*outcome->error, PlanError::withID(Case::ambiguousLayout, "51"));
    ASSERT_TRUE(outcome->mismatchMessage);
    EXPECT_TRUE(outcome->mismatchMessage->startsWith(quoted("amb51.wav") + " selected channels [L, R, C, LFE, Ls, Rs]"));
}

// The context object limits the life of the answer: once it is destroyed, the completion must not
// run, since what it captured may be gone too.
TEST(SpotSegmentPlanning, NoAnswerOnceTheContextIsGone) {
    fixtures::TempDir dir;
    const std::vector<AudioRecord> records {writeSound(dir, boomLav)};
    // Atomic because the reader adds to it on another thread while the main thread polls it.
    std::atomic<int> reads {0};
    const SpotSegmentPlanning::HeaderReader reader = [&](const AudioRecord& record) {
        ++reads;
        return SpotSegmentPlanning::readHeader(record);
    };
    bool answered = false;
    auto context = std::make_unique<QObject>();
    SpotSegmentPlanning::planOffMainThread(records, {track("a", 1, 0), track("b", 1, 1)}, {},
                                           TrackLayoutPreferences::defaultSlots, reader,
                                           [&](SpotSegmentPlanning::Outcome) { answered = true; }, context.get());
    // Destroyed before the event loop has run, so no answer can have been delivered yet.
    context.reset();
    // The header is still read after the context has gone, so it is the answer that is dropped and
    // not the work. The pump that follows gives a late answer time to arrive.
    ASSERT_TRUE(testing::pumpUntil([&] { return reads.load() == 1; }));
    testing::pumpFor(200ms);
    EXPECT_FALSE(answered);
}

// Checks order at a larger scale. The rates take turns between three values, which must neither
// group the sounds nor stop the plan.
TEST(SpotSegmentPlanning, FiveHundredSoundsOfMixedRatesOntoFiveHundredTracks) {
    fixtures::TempDir dir;
    std::vector<AudioRecord> records;
    std::vector<PTSLSelectedTrack> tracks;
    const uint32_t rates[] = {44100, 48000, 96000};
    for (int i = 0; i < 500; ++i) {
        records.push_back(writeSound(dir, mono(1000 + i, rates[i % 3])));
        // Selected bottom-up: the answer still follows the session's track order.
        const int index = 499 - i;
        // The first sound is paired with t499 in the selection and the last with t0. Going by
        // index, sound 1000 must still land on t0 and sound 1499 on t499.
        tracks.push_back({QStringLiteral("t%1").arg(index), QStringLiteral("Track %1").arg(index), 1, index});
    }
    std::optional<SpotSegmentPlanning::Outcome> outcome;
    SpotSegmentPlanning::planOffMainThread(records, tracks, {},
                                           [&](SpotSegmentPlanning::Outcome answer) { outcome = std::move(answer); });
    ASSERT_TRUE(testing::pumpUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->error);
    ASSERT_EQ(outcome->segments.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        // Segment i must hold sound 1000 + i on track t followed by i, so one swapped pair
        // anywhere in the 500 is caught.
        EXPECT_EQ(outcome->segments[size_t(i)].record.id, 1000 + i);
        EXPECT_EQ(outcome->segments[size_t(i)].track.id, QStringLiteral("t%1").arg(i));
        EXPECT_EQ(outcome->segments[size_t(i)].channels, std::vector<int> {0});
    }
}

}  // namespace
}  // namespace lumeret
