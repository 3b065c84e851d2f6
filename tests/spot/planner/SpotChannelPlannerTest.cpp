/*
 * Feeds records and tracks to the channel planner and compares the returned assignments, or the
 * PlanError it throws, with the expected outcome. Small builders keep the tables short, run()
 * turns a thrown PlanError into a value, and check() compares that value case by case. The tests
 * follow the planner's stages: validation first, then an attempt that keeps records in order down
 * the tracks, then a search for other placements. The last tests cover the user message and the
 * diagnostic classification of these errors.
 */
#include "spot/planner/SpotChannelPlanner.h"

#include "diagnostics/DiagnosticErrorRecord.h"

#include <gtest/gtest.h>

#include <variant>

namespace lumeret {
namespace {

using namespace SpotChannelPlanner;
using C = PlanError::Case;
using Groups = std::vector<std::vector<int>>;

// Discrete channels have no speaker relation, so the planner may spread them over several tracks:
// 4 channels on two stereo tracks become {0, 1} and {2, 3}.
Record discrete(const char* id, int channels) { return {id, channels, Layout::discrete, std::nullopt}; }
// Without groups a spatial record must fit one track whole; otherwise the planner reports
// ambiguousLayout, even if the widths would add up.
Record spatial(const char* id, int channels) { return {id, channels, Layout::spatial, std::nullopt}; }
// Groups say which channels go together on one track, so this spatial record may be split. They
// must be non-empty, within the channel count and free of repeats.
Record grouped(const char* id, int channels, Groups groups) { return {id, channels, Layout::spatial, groups}; }

// Tracks named t<index> with the given widths, top to bottom.
std::vector<Track> tracks(std::initializer_list<int> widths) {
    std::vector<Track> result;
    int index = 0;
    for (const int width : widths) {
        // The list position doubles as the track index, which lets on() rebuild the same id from
        // the index alone.
        result.push_back({QStringLiteral("t%1").arg(index), index, width});
        ++index;
    }
    return result;
}

// Matches only tracks named by tracks(). Tests that use other ids or gaps in the index write the
// Assignment out by hand.
Assignment on(const char* record, int trackIndex, std::vector<int> channels) {
    return {record, QStringLiteral("t%1").arg(trackIndex), trackIndex, std::move(channels)};
}

// Gives 0 to count - 1, the channel list of a record placed whole on one track: range(6) is 0, 1,
// 2, 3, 4, 5.
std::vector<int> range(int count) {
    std::vector<int> all(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) all[size_t(i)] = i;
    return all;
}

using Outcome = std::variant<std::vector<Assignment>, PlanError>;

// Catches PlanError alone. Any other exception passes through and fails the test instead of being
// mistaken for a planned rejection.
Outcome run(const std::vector<Record>& records, const std::vector<Track>& trackList) {
    try {
        return plan(records, trackList);
    } catch (const PlanError& error) {
        return error;
    }
}

struct Case {
    const char* name;
    std::vector<Record> records;
    std::vector<Track> tracks;
    // The type held here chooses the comparison in check(): a PlanError expects a rejection, a
    // vector expects a complete plan.
    Outcome expected;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.records, c.tracks);
        if (const auto* error = std::get_if<PlanError>(&c.expected)) {
            // A fatal assertion is needed because std::get on the wrong alternative would throw.
            // It returns from check(), so the later cases of that table do not run after such a
            // failure.
            ASSERT_TRUE(std::holds_alternative<PlanError>(outcome)) << "a plan came back";
            const auto& got = std::get<PlanError>(outcome);
            // Printed by hand so that a mismatch shows the error kind, the id and the track index.
            EXPECT_EQ(got, *error) << int(got.value()) << " " << got.id().toStdString() << " " << got.index();
        } else {
            // The message is evaluated only when the assertion fails, and then the outcome does
            // hold a PlanError, so the std::get in it cannot throw.
            ASSERT_TRUE(std::holds_alternative<std::vector<Assignment>>(outcome))
                << "error " << int(std::get<PlanError>(outcome).value());
            EXPECT_EQ(std::get<std::vector<Assignment>>(outcome), std::get<std::vector<Assignment>>(c.expected));
        }
    }
}

// Several cases contain two faults to pin down which is reported first. Empty lists come before
// everything, then records, then tracks, then the channel count. Each record is finished before
// the next: "a" with groups {0, 1}, {1, 2} uses channel 1 twice, and that is reported ahead of the
// second record reusing the id. Record ids and track ids are separate sets, so "t0" may appear in
// both. Too little room is a count mismatch: two stereo records need 4 channels and one stereo
// track offers 2.
TEST(SpotChannelPlannerTest, ValidationComesFirstInItsOrder) {
    check({
        {"no records", {}, tracks({2}), PlanError::plain(C::emptySelection)},
        {"no tracks, before a bad record", {discrete("", 0)}, {}, PlanError::plain(C::emptySelection)},
        {"records before tracks", {discrete("", 2)}, {{"t", 0, 2}, {"t", 1, 2}},
         PlanError::withID(C::invalidRecord, "")},
        {"channel count below 1", {discrete("a", 0)}, tracks({2}), PlanError::withID(C::invalidRecord, "a")},
        {"duplicate record id", {discrete("a", 1), discrete("a", 1)}, tracks({1, 1}),
         PlanError::withID(C::duplicateID, "a")},
        {"record checked completely before the next", {grouped("a", 3, {{0, 1}, {1, 2}}), discrete("a", 1)},
         tracks({2, 1, 1}), PlanError::withID(C::invalidChannelGroups, "a")},
        {"groups with a channel twice", {grouped("a", 3, {{0, 1}, {1, 2}})}, tracks({3}),
         PlanError::withID(C::invalidChannelGroups, "a")},
        {"empty group list", {grouped("a", 2, {})}, tracks({2}), PlanError::withID(C::invalidChannelGroups, "a")},
        {"an empty group", {grouped("a", 2, {{0, 1}, {}})}, tracks({2}),
         PlanError::withID(C::invalidChannelGroups, "a")},
        {"groups beyond the channels", {grouped("a", 2, {{0}, {2}})}, tracks({1, 1}),
         PlanError::withID(C::invalidChannelGroups, "a")},
        {"track with an empty id", {discrete("a", 1)}, {{"", 0, 1}}, PlanError::withID(C::invalidTrack, "")},
        {"negative index", {discrete("a", 1)}, {{"t", -1, 1}}, PlanError::withID(C::invalidTrack, "t")},
        {"track width 0", {discrete("a", 1)}, {{"t", 0, 0}}, PlanError::withID(C::invalidTrack, "t")},
        {"duplicate track id", {discrete("a", 1)}, {{"t", 0, 1}, {"t", 1, 1}}, PlanError::withID(C::duplicateID, "t")},
        {"duplicate index", {discrete("a", 1)}, {{"x", 3, 1}, {"y", 3, 1}}, PlanError::duplicateTrackIndex(3)},
        {"a record and a track may share an id", {discrete("t0", 1)}, tracks({1}), std::vector {on("t0", 0, {0})}},
        {"4 channels on one stereo track", {discrete("a", 4)}, tracks({2}), PlanError::plain(C::channelCountMismatch)},
        {"a track is never shared", {discrete("a", 2), discrete("b", 2)}, tracks({2}),
         PlanError::plain(C::channelCountMismatch)},
    });
}

// A plan that follows record order is accepted at once, even when others exist. With records of 4
// and 2 channels on three stereo tracks, "a" takes t0 and t1 and "b" takes t2, although "b" would
// also fit t0. Unused tracks at the end are allowed. Groups keep their given order, so {3, 4} goes
// to the second track and channel 2 to the third.
TEST(SpotChannelPlannerTest, OrderedPassKeepsRecordsInOrderDownTheTracks) {
    check({
        {"stereo on the upper of two", {discrete("a", 2)}, tracks({2, 2}), std::vector {on("a", 0, {0, 1})}},
        {"4 channels over two stereo", {discrete("a", 4)}, tracks({2, 2}),
         std::vector {on("a", 0, {0, 1}), on("a", 1, {2, 3})}},
        {"4 channels over four mono", {discrete("a", 4)}, tracks({1, 1, 1, 1}),
         std::vector {on("a", 0, {0}), on("a", 1, {1}), on("a", 2, {2}), on("a", 3, {3})}},
        {"3 channels over three mono", {discrete("a", 3)}, tracks({1, 1, 1}),
         std::vector {on("a", 0, {0}), on("a", 1, {1}), on("a", 2, {2})}},
        {"source order wins over a later exact width", {discrete("a", 4), discrete("b", 2)}, tracks({2, 2, 2}),
         std::vector {on("a", 0, {0, 1}), on("a", 1, {2, 3}), on("b", 2, {0, 1})}},
        {"a spare track is not ambiguity", {discrete("a", 4)}, tracks({2, 2, 2}),
         std::vector {on("a", 0, {0, 1}), on("a", 1, {2, 3})}},
        {"intact 5.1 on a 6-channel track", {spatial("a", 6)}, tracks({6}), std::vector {on("a", 0, range(6))}},
        {"7.1.4 on a 12-channel track", {spatial("a", 12)}, tracks({12}), std::vector {on("a", 0, range(12))}},
        {"64 channels on a 64-channel track", {spatial("a", 64)}, tracks({64}), std::vector {on("a", 0, range(64))}},
        {"explicit groups fill their run", {grouped("a", 5, {{0, 1}, {3, 4}, {2}})}, tracks({2, 2, 1}),
         std::vector {on("a", 0, {0, 1}), on("a", 1, {3, 4}), on("a", 2, {2})}},
    });
}

TEST(SpotChannelPlannerTest, TracksAreTakenTopToBottomWhateverTheirListOrder) {
    // The track index, not the place in the list, means top to bottom. "high" has index 2 and so
    // gets channels 0 and 1 before "low" at index 7; the gap between the indices does not matter.
    const std::vector<Track> shuffled = {{"low", 7, 2}, {"high", 2, 2}};
    EXPECT_EQ(plan({discrete("a", 4)}, shuffled),
              (std::vector<Assignment> {{"a", "high", 2, {0, 1}}, {"a", "low", 7, {2, 3}}}));
}

// These inputs have no plan in record order. Widths 2, 4 for records of 4 and 2 channels leave one
// answer: "a" on t1 and "b" on t0, still listed in record order. With widths 3, 1, 1, 1, "b" needs
// the 3-channel track plus one mono, and "a" can use t1 and t2 or t2 and t3, so the result is
// ambiguous. Swapping two stereo records between two stereo tracks does not count as ambiguity.
// When nothing fits, the error names the first spatial record without groups, or else the first
// record, which need not be the one that failed to fit.
TEST(SpotChannelPlannerTest, SearchPassFindsTheOnlyPlanOrCallsItAmbiguous) {
    check({
        {"4-channel track below a stereo one", {discrete("a", 4), discrete("b", 2)}, tracks({2, 4}),
         std::vector {on("a", 1, range(4)), on("b", 0, {0, 1})}},
        {"stereo records on stereo tracks, mono on mono", {discrete("a", 2), discrete("b", 2), discrete("m", 1)},
         tracks({1, 2, 2}), std::vector {on("a", 1, {0, 1}), on("b", 2, {0, 1}), on("m", 0, {0})}},
        {"either pair of mono tracks", {discrete("a", 2), discrete("b", 4)}, tracks({3, 1, 1, 1}),
         PlanError::plain(C::ambiguousMapping)},
        {"12 and 6 channels with the 6-channel track above", {spatial("a", 12), spatial("b", 6)}, tracks({6, 12}),
         std::vector {on("a", 1, range(12)), on("b", 0, range(6))}},
        {"spatial without groups never splits", {spatial("s", 6)}, tracks({2, 2, 2}),
         PlanError::withID(C::ambiguousLayout, "s")},
        {"the first spatial record without groups is named", {discrete("d", 3), spatial("s", 4), spatial("u", 2)},
         tracks({2, 2, 2, 2, 2}), PlanError::withID(C::ambiguousLayout, "s")},
        {"no spatial record: the first record", {discrete("b", 1), discrete("a", 3)}, tracks({2, 2, 1}),
         PlanError::withID(C::cannotCoverRecord, "b")},
        {"explicit groups may sit anywhere", {discrete("a", 3), grouped("b", 2, {{0, 1}})}, tracks({2, 2, 1}),
         std::vector {on("a", 1, {0, 1}), on("a", 2, {2}), on("b", 0, {0, 1})}},
        // More channels than the widest track holds.
        {"spatial wider than any track", {spatial("wide", 128)}, tracks({64, 64}),
         PlanError::withID(C::ambiguousLayout, "wide")},
        {"discrete wider than any track is split", {discrete("wide", 128)}, tracks({64, 64}),
         std::vector {on("wide", 0, range(64)),
                      on("wide", 1, [] { auto r = range(128); return std::vector<int>(r.begin() + 64, r.end()); }())}},
    });
}

TEST(SpotChannelPlannerTest, ManyInterchangeableRecordsWithNoPlanFinish) {
    // Twenty mono sounds and one spatial sound that no track fits: the search must not try every
    // ordering of the mono sounds.
    std::vector<Record> records;
    // The temporary byte array lives until the end of the full statement, so the pointer stays
    // valid while discrete() runs.
    for (int i = 0; i < 20; ++i) records.push_back(discrete(QStringLiteral("m%1").arg(i).toUtf8().constData(), 1));
    records.push_back(spatial("s", 3));
    std::vector<Track> list;
    // 26 mono tracks against 20 + 3 channels: there is enough room, so the count check passes and
    // the search itself has to find that the spatial record fits nowhere.
    for (int i = 0; i < 26; ++i) list.push_back({QStringLiteral("t%1").arg(i), i, 1});
    const Outcome outcome = run(records, list);
    ASSERT_TRUE(std::holds_alternative<PlanError>(outcome));
    EXPECT_EQ(std::get<PlanError>(outcome), PlanError::withID(C::ambiguousLayout, "s"));
}

TEST(SpotChannelPlannerTest, RejectionMessageOnlyForAmbiguousLayout) {
    const QString rest = QStringLiteral(
        " source cannot be split across the selected Pro Tools tracks without an explicit speaker-to-track map. "
        "Select one track with the same layout. Nothing was imported or spotted.");
    const auto layout = PlanError::withID(C::ambiguousLayout, "s");
    // The channel count only changes the start of the sentence; without one the number is left
    // out.
    EXPECT_EQ(rejectionMessage(layout, 6), QStringLiteral("The 6-channel spatial") + rest);
    EXPECT_EQ(rejectionMessage(layout, std::nullopt), QStringLiteral("The spatial") + rest);
    // No error, or an error of another kind, yields no text, so a caller must be ready for an
    // empty optional.
    EXPECT_EQ(rejectionMessage(std::nullopt, 6), std::nullopt);
    EXPECT_EQ(rejectionMessage(PlanError::plain(C::ambiguousMapping), 6), std::nullopt);
    EXPECT_EQ(rejectionMessage(PlanError::withID(C::cannotCoverRecord, "a"), 2), std::nullopt);
}

TEST(SpotChannelPlannerTest, PlanErrorsClassifyAsChannelMismatches) {
    // make_exception_ptr wraps the error without a throw here, giving capture() the same kind of
    // handle a catch block would.
    const auto record = DiagnosticErrorRecord::capture(
        std::make_exception_ptr(PlanError::plain(C::channelCountMismatch)), QStringLiteral("Spot"));
    EXPECT_EQ(record.reason, DiagnosticReason::channelMismatch);
    EXPECT_EQ(record.area, DiagnosticArea::proTools);
    EXPECT_EQ(record.stage, DiagnosticStage::validate);
    // Equality covers both the kind and the id. The tables above depend on this, since they check
    // which record or track is named.
    EXPECT_NE(PlanError::withID(C::invalidRecord, "a"), PlanError::withID(C::invalidRecord, "b"));
    EXPECT_NE(PlanError::withID(C::invalidRecord, "a"), PlanError::withID(C::invalidTrack, "a"));
}

}  // namespace
}  // namespace lumeret
