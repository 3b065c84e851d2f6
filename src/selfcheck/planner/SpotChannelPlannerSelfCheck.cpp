/*
 * Checks the planner that spreads record channels over tracks, and the classifier that turns a
 * source's names, selection and speaker mask into a record. The first group of cases sends sources
 * through the classifier and then the planner, as a caller would; the second plans hand-written
 * records directly. Planned channels are positions within a selection, so the first group
 * translates them back to source channels before comparing. Plans are compared in order, and a
 * difference throws CheckFailure with the case's message and the plan received. A planner error in
 * a case that expects a plan leaves as PassedPlanError.
 */
#include "selfcheck/planner/SpotChannelPlannerSelfCheck.h"

#include "selfcheck/kit/CheckFailure.h"
#include "spot/planner/SpotChannelInputClassifier.h"
#include "spot/planner/SpotChannelPlanner.h"
#include "spot/planner/TrackLayoutPreferences.h"

#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace lumeret::SpotChannelPlannerSelfCheck {

namespace {

using SpotChannelPlanner::Assignment;
using SpotChannelPlanner::Layout;
using SpotChannelPlanner::PlanError;
using SpotChannelPlanner::Record;
using SpotChannelPlanner::Track;


// A planner error that a case lets through, described by its case name and value.
class PassedPlanError : public std::runtime_error {
public:
    // Kept apart from CheckFailure: the text is just the rendered planner error, without the
    // message of the case that met it.
    explicit PassedPlanError(const QString& rendered) : std::runtime_error(rendered.toStdString()) {}
};

struct Expected {
    QString record;
    QString track;
    std::vector<int> channels;
    // Memberwise comparison makes the channel order count: {1, 4} and {4, 1} are different
    // results, and several cases depend on that.
    bool operator==(const Expected&) const = default;
};

QString rendered(Layout layout) { return layout == Layout::spatial ? QStringLiteral("spatial") : QStringLiteral("discrete"); }

// Gives the error as its case name with the value it carries, for instance
// ambiguousLayout("source") or duplicateTrackIndex(3).
QString rendered(const PlanError& error) {
    const auto withID = [&](const char* name) {
        return QString::fromLatin1(name) + QStringLiteral("(\"") + error.id() + QStringLiteral("\")");
    };
    // There is no default branch, so a compiler can warn when a new error case has no text here; a
    // value outside the listed cases falls through to the last return.
    switch (error.value()) {
    case PlanError::Case::invalidRecord: return withID("invalidRecord");
    case PlanError::Case::invalidTrack: return withID("invalidTrack");
    case PlanError::Case::duplicateID: return withID("duplicateID");
    case PlanError::Case::duplicateTrackIndex:
        return QStringLiteral("duplicateTrackIndex(%1)").arg(error.index());
    case PlanError::Case::ambiguousLayout: return withID("ambiguousLayout");
    case PlanError::Case::invalidChannelGroups: return withID("invalidChannelGroups");
    case PlanError::Case::cannotCoverRecord: return withID("cannotCoverRecord");
    case PlanError::Case::emptySelection: return QStringLiteral("emptySelection");
    case PlanError::Case::channelCountMismatch: return QStringLiteral("channelCountMismatch");
    case PlanError::Case::ambiguousMapping: return QStringLiteral("ambiguousMapping");
    }
    return QStringLiteral("unknown");
}

// Yields [0, 1] for two numbers and [] for none, so an empty channel list stays visible in a
// failure message.
QString rendered(const std::vector<int>& numbers) {
    QStringList parts;
    for (const int number : numbers) {
        parts << QString::number(number);
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString rendered(const std::vector<Expected>& list) {
    QStringList entries;
    for (const Expected& entry : list) {
        // The three texts go into one arg call, which replaces them in a single pass; an ID
        // containing a percent marker is therefore not expanded again.
        entries << QStringLiteral("Expected(record: \"%1\", track: \"%2\", channels: %3)")
                       .arg(entry.record, entry.track, rendered(entry.channels));
    }
    return QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Runs the planner; a planner error leaves the case as its rendered case name.
std::vector<Assignment> planPassingErrors(const std::vector<Record>& records, const std::vector<Track>& tracks) {
    // Only planner errors are translated; another exception passes through unchanged.
    try {
        return SpotChannelPlanner::plan(records, tracks);
    } catch (const PlanError& error) {
        throw PassedPlanError(rendered(error));
    }
}

// Keeps the planner's order, because the lists are compared entry by entry. Channels stay
// positions within the record.
std::vector<Expected> asExpected(const std::vector<Assignment>& assignments) {
    std::vector<Expected> list;
    for (const Assignment& assignment : assignments) {
        list.push_back({assignment.recordID, assignment.trackID, assignment.channels});
    }
    return list;
}

// Planned channels are positions in the selection; the expectation speaks of source channels. A
// position outside the selection is kept as -1 so the comparison fails with the plan in view.
std::vector<Expected> asSourceChannels(const std::vector<Assignment>& assignments,
                                       const std::function<const std::vector<int>&(const QString&)>& selectionOf) {
    std::vector<Expected> list;
    for (const Assignment& assignment : assignments) {
        // A reference is bound here, so the callback has to return one to a vector that outlives
        // the loop step. That is why the lambdas passed in spell out a reference return type; one
        // returning by value would leave this dangling.
        const std::vector<int>& selected = selectionOf(assignment.recordID);
        std::vector<int> channels;
        for (const int c : assignment.channels) {
            // With the selection {4, 1}, a planned {0, 1} becomes {4, 1} and a planned {1} becomes
            // {1}. The sign is tested before the cast to an unsigned index.
            channels.push_back(c >= 0 && std::size_t(c) < selected.size() ? selected[std::size_t(c)] : -1);
        }
        list.push_back({assignment.recordID, assignment.trackID, channels});
    }
    return list;
}

// The widths {2, 2, 1} give t0, t1 and t2 at indices 0, 1 and 2, which are the track names the
// expectations use.
std::vector<Track> tracksFromWidths(const std::vector<int>& widths) {
    std::vector<Track> tracks;
    for (std::size_t j = 0; j < widths.size(); ++j) {
        tracks.push_back({QStringLiteral("t%1").arg(j), int(j), widths[j]});
    }
    return tracks;
}

// An empty result means that the classifier refused the input. The same default slot table goes
// into each call, so the 5.0 cases rest on one fixed map.
std::optional<Record> classify(const QString& id, int sourceCount, const QStringList& names,
                               const std::vector<int>& selected, const std::vector<int>& widths,
                               const QStringList& speakerLayout, std::optional<uint32_t> speakerMask) {
    return SpotChannelInputClassifier::record(id, sourceCount, names, selected, widths,
                                              TrackLayoutPreferences::defaultSlots, speakerLayout, speakerMask);
}

// A planner error leaves before the comparison, so the message is attached only when a plan came
// back and differs.
void expect(const std::vector<Record>& records, const std::vector<Track>& tracks, const std::vector<Expected>& expected,
            const QString& message) {
    const std::vector<Expected> actual = asExpected(planPassingErrors(records, tracks));
    if (actual != expected) {
        throw CheckFailure(message + QStringLiteral(": got ") + rendered(actual));
    }
}

// Passes on exactly one outcome, an ambiguousMapping error. Another planner error, another
// standard exception and a finished plan each fail with text that tells them apart.
void expectAmbiguous(const std::vector<Record>& records, const std::vector<Track>& tracks, const QString& message) {
    try {
        SpotChannelPlanner::plan(records, tracks);
    } catch (const PlanError& error) {
        if (error.value() == PlanError::Case::ambiguousMapping) {
            return;
        }
        throw CheckFailure(message + QStringLiteral(": got ") + rendered(error));
    } catch (const std::exception& error) {
        throw CheckFailure(message + QStringLiteral(": got ") + QString::fromUtf8(error.what()));
    }
    // Stands outside the try block, so the handlers above cannot catch this failure and wrap it
    // again.
    throw CheckFailure(message + QStringLiteral(": planner unexpectedly returned a plan"));
}

// The cases fill these fields by position: channel count, names, selection, track widths, speaker
// layout, mask. An empty pair of braces in the last place means no mask, which is not the same as
// a mask of zero.
struct Source {
    int count = 0;
    QStringList names;
    std::vector<int> selected;
    std::vector<int> widths;
    QStringList speakerLayout;
    std::optional<uint32_t> speakerMask;
};

// The record ID is the fixed text "source", which on() and the expected errors repeat; changing it
// here alone would fail the plans that compare it.
Record classifiedOrFail(const Source& source, const QString& message) {
    const auto record = classify(QStringLiteral("source"), source.count, source.names, source.selected, source.widths,
                                 source.speakerLayout, source.speakerMask);
    if (!record) {
        throw CheckFailure(message + QStringLiteral(": classifier rejected valid selection"));
    }
    return *record;
}

// The layout is compared before planning, so a wrong classification is reported as such and not as
// a strange plan. The same widths feed the classifier and the tracks, which keeps the two views of
// the destination in step.
void expectCallerPlan(const Source& source, const std::vector<Expected>& expected, Layout layout, const QString& message) {
    const Record record = classifiedOrFail(source, message);
    if (record.layout != layout) {
        throw CheckFailure(message + QStringLiteral(": got layout ") + rendered(record.layout));
    }
    const auto assignments = planPassingErrors({record}, tracksFromWidths(source.widths));
    // There is a single record, so its selection is returned whatever ID is asked for.
    const std::vector<Expected> actual =
        asSourceChannels(assignments, [&](const QString&) -> const std::vector<int>& { return source.selected; });
    if (actual != expected) {
        throw CheckFailure(message + QStringLiteral(": got ") + rendered(actual));
    }
}

// The classifier has to accept the source first: the refusal under test must come from the
// planner. The error is compared as a whole and not by its case alone.
void expectCallerFailure(const Source& source, const PlanError& expectedError, const QString& message) {
    const Record record = classifiedOrFail(source, message);
    try {
        SpotChannelPlanner::plan({record}, tracksFromWidths(source.widths));
    } catch (const PlanError& error) {
        if (error == expectedError) {
            return;
        }
        throw CheckFailure(message + QStringLiteral(": got ") + rendered(error));
    }
    throw CheckFailure(message + QStringLiteral(": planner unexpectedly returned a plan"));
}

// Plans two classified sources together. Their 5 + 2 = 7 channels exactly fill the widths 2 + 2 +
// 1 + 2, so the second source has to start where the first one stopped.
void expectMultipleCallerSources() {
    const std::vector<int> firstSelection {0, 1, 2, 3, 4};
    const std::vector<int> secondSelection {0, 1};
    const auto first = classify(QStringLiteral("first"), 5,
                                {QStringLiteral("Mic 1"), QStringLiteral("Mic 2"), QStringLiteral("Mic 3"),
                                 QStringLiteral("Mic 4"), QStringLiteral("Mic 5")},
                                firstSelection, {2, 2, 1, 2}, {}, std::nullopt);
    // A two-channel source classifies the same whatever the widths; it is headed for one stereo track.
    const auto second = classify(QStringLiteral("second"), 2, {QStringLiteral("L"), QStringLiteral("R")},
                                 secondSelection, {2}, {}, std::nullopt);
    // Both optionals are tested here because they are dereferenced in the planning call below.
    if (!first || !second) {
        throw CheckFailure(QStringLiteral("multiple classified sources: caller classifier rejected valid inputs"));
    }
    // These widths repeat the {2, 2, 1, 2} given to the classifier for the first source; the two
    // lists have to change together.
    const std::vector<Track> tracks {{QStringLiteral("t0"), 0, 2}, {QStringLiteral("t1"), 1, 2},
                                     {QStringLiteral("t2"), 2, 1}, {QStringLiteral("t3"), 3, 2}};
    const auto assignments = planPassingErrors({*first, *second}, tracks);
    // Each record has its own selection, so the ID decides which one translates the positions.
    // Position 0 of the second source is its own channel 0, not channel 5 of a joined list.
    const std::vector<Expected> actual = asSourceChannels(assignments, [&](const QString& id) -> const std::vector<int>& {
        return id == QStringLiteral("first") ? firstSelection : secondSelection;
    });
    const std::vector<Expected> expected {{QStringLiteral("first"), QStringLiteral("t0"), {0, 1}},
                                          {QStringLiteral("first"), QStringLiteral("t1"), {2, 3}},
                                          {QStringLiteral("first"), QStringLiteral("t2"), {4}},
                                          {QStringLiteral("second"), QStringLiteral("t3"), {0, 1}}};
    if (actual != expected) {
        throw CheckFailure(
            QStringLiteral("multiple classified sources preserve source, track, and PCM order: got ") + rendered(actual));
    }
}

QStringList names(std::initializer_list<const char*> list) {
    QStringList result;
    for (const char* name : list) {
        result << QString::fromUtf8(name);
    }
    return result;
}

// Counts from zero and leaves n out: all(5) is {0, 1, 2, 3, 4}, and all(0) is empty.
std::vector<int> all(int n) {
    std::vector<int> indices;
    for (int i = 0; i < n; ++i) {
        indices.push_back(i);
    }
    return indices;
}

// Includes both ends, unlike all(): range(0, 5) holds six numbers. With to below from the result
// is empty.
std::vector<int> range(int from, int to) {
    std::vector<int> numbers;
    for (int i = from; i <= to; ++i) {
        numbers.push_back(i);
    }
    return numbers;
}

// Carries the record ID that classifiedOrFail assigns, so the expectations name just a track and
// its source channels.
Expected on(const QString& track, std::vector<int> channels) {
    return {QStringLiteral("source"), track, std::move(channels)};
}

void classifiedSourceCases() {
    const QStringList mics = names({"Mic 1", "Mic 2", "Mic 3", "Mic 4", "Mic 5"});
    const QStringList surround51 = names({"L", "R", "C", "LFE", "Ls", "Rs"});
    const QStringList eightSpeakers = names({"L", "R", "C", "LFE", "Ls", "Rs", "Cs", "Rc"});
    const QStringList recorder5 = names({"Mix L -20db", "Mix R -20db", "Boom 1", "Talent A", "Talent B"});
    const QString t0 = QStringLiteral("t0");
    const QString t1 = QStringLiteral("t1");
    const QString t2 = QStringLiteral("t2");
    // The two refusal cases below share this error, which has to carry the ID of the record as
    // well as the case.
    const auto source = PlanError::withID(PlanError::Case::ambiguousLayout, QStringLiteral("source"));

    // C1 to C9
    expectCallerPlan({5, mics, {1, 4}, {2}, {}, {}}, {on(t0, {1, 4})}, Layout::discrete,
                     QStringLiteral("a two-channel subset of five microphones remains a stereo selection"));
    // Position 0 of the selection goes to t0 and position 1 to t1, which are source channels 4 and
    // 1. A sorted selection would give the two tracks the other way round.
    expectCallerPlan({6, names({"CH1", "CH2", "CH3", "CH4", "CH5", "CH6"}), {4, 1}, {1, 1}, {}, {}},
                     {on(t0, {4}), on(t1, {1})}, Layout::discrete,
                     QStringLiteral("a two-channel subset of six discrete channels preserves selected order across mono tracks"));
    // The widths cut the sequence without reordering it: channel 0, then 1 and 2, then 3 and 4.
    expectCallerPlan({5, mics, all(5), {1, 2, 2}, {}, {}}, {on(t0, {0}), on(t1, {1, 2}), on(t2, {3, 4})},
                     Layout::discrete, QStringLiteral("five generic microphone channels map in order to mixed capacities"));
    // With no names at all there is nothing to recognise, so the source has to stay discrete and
    // splittable.
    expectCallerPlan({5, {}, all(5), {2, 2, 1}, {}, {}}, {on(t0, {0, 1}), on(t1, {2, 3}), on(t2, {4})},
                     Layout::discrete, QStringLiteral("empty synthetic five-channel metadata remains in PCM order"));
    // Five of the six names are speaker labels, but one unknown name is enough to keep the source
    // discrete. If it were spatial, the split into three pairs would be refused, as the recognized
    // 5.1 case further down shows.
    expectCallerPlan({6, names({"L", "R", "C", "LFE", "Ls", "unknown"}), all(6), {2, 2, 2}, {}, {}},
                     {on(t0, {0, 1}), on(t1, {2, 3}), on(t2, {4, 5})}, Layout::discrete,
                     QStringLiteral("incomplete six-channel speaker names are not treated as a valid spatial mask"));
    expectCallerPlan({6, names({"Channel 1", "Channel 2", "Channel 3", "Channel 4", "Channel 5", "Channel 6"}), all(6),
                      {2, 2, 2}, {}, {}},
                     {on(t0, {0, 1}), on(t1, {2, 3}), on(t2, {4, 5})}, Layout::discrete,
                     QStringLiteral("six generic channels map to three stereo tracks in PCM order"));
    // The same six-channel width on a single track: nothing is split, so the spatial layout can be
    // kept whole.
    expectCallerPlan({6, surround51, all(6), {6}, {}, {}}, {on(t0, all(6))}, Layout::spatial,
                     QStringLiteral("recognized 5.1 keeps its intact spatial match"));
    // Channels 4 and 1 are Ls and R. Picking two of six gives up the surround layout, so the
    // record turns discrete and keeps the selected order.
    expectCallerPlan({6, surround51, {4, 1}, {2}, {}, {}}, {on(t0, {4, 1})}, Layout::discrete,
                     QStringLiteral("a two-channel subset of recognized 5.1 can target stereo in selection order"));
    expectCallerPlan({8, names({"L", "R", "C", "LFE", "Ls", "Rs", "Rls", "Rrs"}), all(8), {8}, {}, {}},
                     {on(t0, all(8))}, Layout::spatial,
                     QStringLiteral("MPEG 7.1_C rear-surround labels remain a recognized intact spatial layout"));
    // C10 to C12
    expectCallerFailure({8, {}, all(8), {2, 2, 2, 2}, eightSpeakers, 0xFF}, source,
                        QStringLiteral("a valid but unsupported eight-channel speaker mask remains spatially protected"));
    // The mask and names are those of the refused case above, but just two channels are selected.
    // The protection covers the full layout and not a subset of it.
    expectCallerPlan({8, {}, {4, 1}, {2}, eightSpeakers, 0xFF}, {on(t0, {4, 1})}, Layout::discrete,
                     QStringLiteral("a two-channel subset of a valid unsupported spatial mask can target stereo"));
    // 0x3F has six bits set, one for each channel. The recorder names alone would suggest separate
    // microphones, so a spatial result shows that the mask is preferred.
    expectCallerPlan({6, names({"Mix L", "Mix R", "Boom", "Mic 1", "Mic 2", "Mic 3"}), all(6), {6}, surround51, 0x3F},
                     {on(t0, all(6))}, Layout::spatial,
                     QStringLiteral("a valid WAVE 5.1 speaker mask overrides recorder channel names"));
    // C13: the classifier alone.
    if (classify(QStringLiteral("invalid-mask"), 6, surround51, all(6), {2, 2, 2}, {}, 0x7F)) {
        // 0x7F has seven bits set against six channels. The names form a complete 5.1, so reaching
        // this line would mean the classifier had fallen back on them instead of refusing the
        // mask.
        throw CheckFailure(QStringLiteral("an invalid nonzero WAVE mask must stop classification before render/import"));
    }
    // C14 to C18
    expectCallerPlan({5, recorder5, {1, 4}, {2}, {}, {}}, {on(t0, {1, 4})}, Layout::discrete,
                     QStringLiteral("real 1A five-channel recorder names remain discrete for stereo subsets"));
    // Mix L and Mix R contain speaker letters but are not bare labels. The split follows the
    // channel order, 0 and 1, then 2 and 3, then 4, where a recognised 5.0 would send channel 2 to
    // the mono track.
    expectCallerPlan({5, recorder5, all(5), {2, 2, 1}, {}, {}}, {on(t0, {0, 1}), on(t1, {2, 3}), on(t2, {4})},
                     Layout::discrete, QStringLiteral("real 1A five-channel recorder files are not mistaken for 5.0"));
    expectCallerPlan({6, names({"Mix L -20db", "Mix R -20db", "Boom 1", "Talent C", "Talent A", "3"}), all(6),
                      {2, 2, 2}, {}, {}},
                     {on(t0, {0, 1}), on(t1, {2, 3}), on(t2, {4, 5})}, Layout::discrete,
                     QStringLiteral("real 1A six-channel recorder files map to stereo tracks in source order"));
    // The tracks offer 2 + 2 + 2 = 6 channels, so room is not the problem: the refusal comes from
    // the spatial layout.
    expectCallerFailure({6, surround51, all(6), {2, 2, 2}, {}, {}}, source,
                        QStringLiteral("recognized 5.1 remains protected from arbitrary splitting"));
    // The pairs follow the speakers: L and R at 0 and 1, Ls and Rs at 3 and 4, and C at 2 on the
    // mono track. Plain channel order would have put C beside Ls.
    expectCallerPlan({5, names({"L", "R", "C", "Ls", "Rs"}), all(5), {2, 2, 1}, {}, {}},
                     {on(t0, {0, 1}), on(t1, {3, 4}), on(t2, {2})}, Layout::spatial,
                     QStringLiteral("the recognized 5.0 layout uses its configured speaker map"));
    // C19
    expectMultipleCallerSources();
}

// Without further arguments the record is discrete and has no channel groups, which lets the
// planner split it in channel order.
Record record(const char* id, int channels, Layout layout = Layout::discrete,
              std::optional<std::vector<std::vector<int>>> groups = std::nullopt) {
    return {QString::fromUtf8(id), channels, layout, std::move(groups)};
}

Track track(const char* id, int index, int channels) { return {QString::fromUtf8(id), index, channels}; }

// Unlike on(), it names the record too, since the cases below often plan several at once. The
// channels are positions within that record.
Expected to(const char* recordID, const char* trackID, std::vector<int> channels) {
    return {QString::fromUtf8(recordID), QString::fromUtf8(trackID), std::move(channels)};
}

std::vector<Record> numberedRecords(const QString& prefix, int n, int channels) {
    std::vector<Record> records;
    for (int i = 1; i <= n; ++i) {
        records.push_back({prefix + QString::number(i), channels, Layout::discrete, std::nullopt});
    }
    return records;
}

// The names count from 1 and the indices from 0: track1 has index 0. numberedExpectations relies
// on the same names.
std::vector<Track> numberedTracks(int n, int channels) {
    std::vector<Track> tracks;
    for (int i = 1; i <= n; ++i) {
        tracks.push_back({QStringLiteral("track%1").arg(i), i - 1, channels});
    }
    return tracks;
}

// Each entry has the same channels because each record counts its channels from zero again.
std::vector<Expected> numberedExpectations(const QString& prefix, int n, const std::vector<int>& channels) {
    std::vector<Expected> list;
    for (int i = 1; i <= n; ++i) {
        list.push_back({prefix + QString::number(i), QStringLiteral("track%1").arg(i), channels});
    }
    return list;
}

// firstNumber changes the names and not the indices: six tracks with the prefix "mono-" and 0 run
// from mono-0 to mono-5 at indices 0 to 5.
std::vector<Track> monoTracks(int n, const QString& prefix = QStringLiteral("mono"), int firstNumber = 1) {
    std::vector<Track> tracks;
    for (int i = 0; i < n; ++i) {
        tracks.push_back({prefix + QString::number(i + firstNumber), i, 1});
    }
    return tracks;
}

// Channel 0 goes to mono1, channel 1 to mono2 and so on, matching the default names of monoTracks.
std::vector<Expected> perChannelExpectations(const QString& recordID, int n) {
    std::vector<Expected> list;
    for (int i = 0; i < n; ++i) {
        list.push_back({recordID, QStringLiteral("mono%1").arg(i + 1), {i}});
    }
    return list;
}

// Any plan is a failure; any error is the expected outcome.
void expectRejected(const std::vector<Record>& records, const std::vector<Track>& tracks, const QString& message) {
    try {
        SpotChannelPlanner::plan(records, tracks);
    } catch (...) {
        return;
    }
    // Must stay outside the try block: the handler takes every exception and would count this
    // failure as the expected refusal.
    throw CheckFailure(message);
}

// Stricter than expectRejected: the refusal has to be channelCountMismatch. Another planner error
// leaves as PassedPlanError, so its name shows in place of the message.
void expectMismatch(const std::vector<Record>& records, const std::vector<Track>& tracks, const QString& message) {
    try {
        SpotChannelPlanner::plan(records, tracks);
    } catch (const PlanError& error) {
        if (error.value() == PlanError::Case::channelCountMismatch) {
            return;
        }
        throw PassedPlanError(rendered(error));
    }
    throw CheckFailure(message);
}

// The groups stand in track order and hold source channels. An expected nullopt means that no map
// may be offered at all.
void expectFiveZero(const QStringList& channelNames, const std::vector<int>& widths,
                    const std::optional<std::vector<std::vector<int>>>& expected, const QString& message) {
    const auto groups =
        TrackLayoutPreferences::fiveZeroGroups(channelNames, all(5), widths, TrackLayoutPreferences::defaultSlots);
    if (groups != expected) {
        throw CheckFailure(message);
    }
}

// The records are written by hand, so these cases show the planner's rules without the
// classifier's decisions mixed in.
void plannerCases() {
    expect({record("a", 2), record("b", 2)}, {track("t1", 0, 2), track("t2", 1, 2)},
           {to("a", "t1", {0, 1}), to("b", "t2", {0, 1})}, QStringLiteral("two stereo files map to two stereo tracks in order"));
    expect({record("stereo", 2)}, {track("first", 0, 2), track("second", 1, 2)}, {to("stereo", "first", {0, 1})},
           QStringLiteral("one stereo file uses the first of two selected stereo tracks"));
    // The first track is too narrow for the first record, yet the quad finds its exact width
    // further on. The plan is listed in record order and not in track order.
    expect({record("quad", 4), record("stereo", 2)}, {track("stereo-track", 0, 2), track("quad-track", 1, 4)},
           {to("quad", "quad-track", {0, 1, 2, 3}), to("stereo", "stereo-track", {0, 1})},
           QStringLiteral("reordered exact-width tracks remain available to earlier records"));
    // Both sides total six channels and no track is two or four wide. The stereo record could take
    // one-a and one-b, or one-b and one-c, each time leaving three plus one for the quad, so there
    // is no single answer.
    expectAmbiguous({record("stereo", 2), record("quad", 4)},
                    {track("three", 0, 3), track("one-a", 1, 1), track("one-b", 2, 1), track("one-c", 3, 1)},
                    QStringLiteral("equal channel totals with multiple valid layouts are rejected as ambiguous"));
    expect({record("a", 1), record("b", 1), record("c", 1)}, {track("t1", 0, 1), track("t2", 1, 1), track("t3", 2, 1)},
           {to("a", "t1", {0}), to("b", "t2", {0}), to("c", "t3", {0})},
           QStringLiteral("three mono files map to three distinct mono tracks"));
    expect(numberedRecords(QStringLiteral("mono"), 5, 1), numberedTracks(5, 1),
           numberedExpectations(QStringLiteral("mono"), 5, {0}), QStringLiteral("five mono files map to five mono tracks"));
    expect(numberedRecords(QStringLiteral("stereo"), 3, 2), numberedTracks(3, 2),
           numberedExpectations(QStringLiteral("stereo"), 3, {0, 1}),
           QStringLiteral("three stereo files map to three stereo tracks"));
    // No track is four wide, so the discrete record is cut at the track widths: 0 and 1, then 2
    // and 3.
    expect({record("quad", 4)}, {track("L-R", 0, 2), track("Ls-Rs", 1, 2)},
           {to("quad", "L-R", {0, 1}), to("quad", "Ls-Rs", {2, 3})},
           QStringLiteral("quad channels split into two ordered stereo pairs"));
    expect({record("quad", 4)}, monoTracks(4), perChannelExpectations(QStringLiteral("quad"), 4),
           QStringLiteral("quad channels split across four mono tracks in channel order"));
    expect({record("three", 3)}, monoTracks(3), perChannelExpectations(QStringLiteral("three"), 3),
           QStringLiteral("three-channel audio maps to three mono tracks in channel order"));
    expect({record("stereo", 2), record("mono", 1)}, {track("stereo-track", 0, 2), track("mono-track", 1, 1)},
           {to("stereo", "stereo-track", {0, 1}), to("mono", "mono-track", {0})},
           QStringLiteral("mixed stereo and mono selection preserves track assignment order"));
    expect({record("stereo-a", 2), record("stereo-b", 2), record("mono", 1)},
           {track("stereo-1", 0, 2), track("stereo-2", 1, 2), track("mono-1", 2, 1)},
           {to("stereo-a", "stereo-1", {0, 1}), to("stereo-b", "stereo-2", {0, 1}), to("mono", "mono-1", {0})},
           QStringLiteral("two stereo files and one mono file map to matching tracks"));
    // Going strictly by position would give the first stereo file a mono track; matching by width
    // passes over it.
    expect({record("stereo-a", 2), record("stereo-b", 2), record("mono", 1)},
           {track("mono-first", 0, 1), track("stereo-1", 1, 2), track("stereo-2", 2, 2)},
           {to("stereo-a", "stereo-1", {0, 1}), to("stereo-b", "stereo-2", {0, 1}), to("mono", "mono-first", {0})},
           QStringLiteral("matching formats work when the selected mono track appears first"));
    expect({record("stereo", 2), record("mono", 1)}, {track("mono-first", 0, 1), track("stereo-second", 1, 2)},
           {to("stereo", "stereo-second", {0, 1}), to("mono", "mono-first", {0})},
           QStringLiteral("one-to-one channel-count matches survive a different track format order"));
    // The mono track lies before the match and the four-channel track after it, so extra tracks
    // are tried on both sides.
    expect({record("stereo", 2)},
           {track("unselected-mono", 0, 1), track("matching-stereo", 1, 2), track("unselected-extra", 2, 4)},
           {to("stereo", "matching-stereo", {0, 1})},
           QStringLiteral("exact channel-count matching ignores incompatible extra tracks"));
    // The stereo record would fit s1 exactly, but the quad stands earlier in the selection and
    // takes s1 and s2 first, which leaves s3.
    expect({record("quad", 4), record("stereo", 2)}, {track("s1", 0, 2), track("s2", 1, 2), track("s3", 2, 2)},
           {to("quad", "s1", {0, 1}), to("quad", "s2", {2, 3}), to("stereo", "s3", {0, 1})},
           QStringLiteral("source order wins over a later exact-width match"));
    // s1 or s2 together with the spare would also hold four channels. The first tracks in order
    // are expected here, not an ambiguity error.
    expect({record("quad", 4)}, {track("s1", 0, 2), track("s2", 1, 2), track("spare", 2, 2)},
           {to("quad", "s1", {0, 1}), to("quad", "s2", {2, 3})},
           QStringLiteral("spare tracks do not make an ordered split ambiguous"));
    // Four channels against a capacity of two: a partial plan that drops channels 2 and 3 would
    // fail this case.
    expectRejected({record("quad", 4)}, {track("only-stereo", 0, 2)},
                   QStringLiteral("insufficient track capacity is rejected: planner unexpectedly returned a plan"));
    expectRejected({record("a", 2), record("b", 2)}, {track("single", 0, 2)},
                   QStringLiteral("a destination track cannot be reused for two source records: planner unexpectedly "
                                  "returned a plan"));
    // The same shape as the case before it, four channels against two, but here the reason for the
    // refusal is pinned down as well.
    expectMismatch({record("stereo-a", 2), record("stereo-b", 2)}, {track("only-one-stereo", 0, 2)},
                   QStringLiteral("two stereo files cannot fit on one selected stereo track"));
    // A spatial record without groups can still be planned when one track has its full width,
    // because nothing is split.
    expect({record("surround", 6, Layout::spatial)}, {track("5.1", 0, 6)}, {to("surround", "5.1", range(0, 5))},
           QStringLiteral("an intact 5.1 source can target a 5.1 track"));
    expect({record("immersive", 12, Layout::spatial)}, {track("7.1.4", 0, 12)}, {to("immersive", "7.1.4", range(0, 11))},
           QStringLiteral("an intact 7.1.4 source can target a 7.1.4 track"));
    // The widths 12 and 6 are matched across reversed positions, which shows that exact matching
    // holds for spatial records too.
    expect({record("immersive", 12, Layout::spatial), record("surround", 6, Layout::spatial)},
           {track("5.1", 0, 6), track("7.1.4", 1, 12)},
           {to("immersive", "7.1.4", range(0, 11)), to("surround", "5.1", range(0, 5))},
           QStringLiteral("mixed multichannel sources find exact tracks despite a different track order"));
    expect({record("ambisonics", 64, Layout::spatial)}, {track("7th-order", 0, 64)},
           {to("ambisonics", "7th-order", range(0, 63))},
           QStringLiteral("an intact 64-channel source can target a 64-channel track"));

    // The default 5.0 map follows the speaker names, wherever the mono track stands.
    const QStringList fiveZero = names({"L", "R", "C", "Ls", "Rs"});
    // The groups line up with the widths {2, 2, 1}, so the centre at channel 2 comes last although
    // it lies between the pairs in the source.
    expectFiveZero(fiveZero, {2, 2, 1}, std::vector<std::vector<int>> {{0, 1}, {3, 4}, {2}},
                   QStringLiteral("5.0 default must route L/R, Ls/Rs, then C"));
    // The same speakers with the mono track in front: just the order of the groups changes, not
    // their content.
    expectFiveZero(fiveZero, {1, 2, 2}, std::vector<std::vector<int>> {{2}, {0, 1}, {3, 4}},
                   QStringLiteral("5.0 mono can appear before the two stereo tracks"));
    // The names start with C here, so L and R are at 3 and 4, C at 0, and Ls and Rs at 1 and 2.
    // Fixed channel numbers would fail this case.
    expectFiveZero(names({"C", "Ls", "Rs", "L", "R"}), {2, 1, 2}, std::vector<std::vector<int>> {{3, 4}, {0}, {1, 2}},
                   QStringLiteral("5.0 speaker metadata must determine source positions"));
    expectFiveZero(names({"L", "R", "C", "Ls", "unknown"}), {2, 2, 1}, std::nullopt,
                   QStringLiteral("unknown 5.0 speaker metadata must not be guessed"));

    // The groups are taken by position, the first for the first track. Their sizes 2, 2 and 1
    // equal the track widths.
    expect({record("5.0", 5, Layout::spatial, std::vector<std::vector<int>> {{0, 1}, {3, 4}, {2}})},
           {track("front", 0, 2), track("rear", 1, 2), track("center", 2, 1)},
           {to("5.0", "front", {0, 1}), to("5.0", "rear", {3, 4}), to("5.0", "center", {2})},
           QStringLiteral("5.0 explicit map fills two stereo tracks and one mono track"));
    // The capacity of six is enough. What the record lacks is channel groups, and without them a
    // spatial source must not be cut.
    expectRejected({record("surround", 6, Layout::spatial)}, {track("L-R", 0, 2), track("C-LFE", 1, 2), track("Ls-Rs", 2, 2)},
                   QStringLiteral("5.1 does not split into stereo pairs without a spatial channel map: planner "
                                  "unexpectedly returned a plan"));
    // P31: a six-channel spatial source on six mono tracks, and the words the user reads about it.
    try {
        SpotChannelPlanner::plan({record("surround", 6, Layout::spatial)}, monoTracks(6, QStringLiteral("mono-"), 0));
        // Thrown inside the try block, yet it gets out: the handler below takes planner errors
        // only.
        throw CheckFailure(QStringLiteral("M09c unexpectedly allowed 5.1 to six mono tracks"));
    } catch (const PlanError& error) {
        // The channel count goes in beside the error, and the text has to speak of a 6-channel
        // spatial source. An absent text is tested first, since it is dereferenced next.
        const auto text = SpotChannelPlanner::rejectionMessage(error, 6);
        if (!text || !text->contains(QStringLiteral("6-channel spatial"))) {
            throw CheckFailure(QStringLiteral("generic six-channel sources must not be labeled 5.1"));
        }
    }
    // The sizes fit the two stereo tracks, but channel 1 appears in both groups and channel 2 in
    // neither, so the groups do not cover the record once each.
    expectRejected({record("bad", 4, Layout::spatial, std::vector<std::vector<int>> {{0, 1}, {1, 3}})},
                   {track("left", 0, 2), track("right", 1, 2)},
                   QStringLiteral("overlapping/ambiguous spatial channel groups are rejected: planner unexpectedly "
                                  "returned a plan"));
}

}  // namespace

// The classified sources go first. An exception from them ends the run before the direct planner
// cases begin.
void run() {
    classifiedSourceCases();
    plannerCases();
}

}  // namespace lumeret::SpotChannelPlannerSelfCheck
