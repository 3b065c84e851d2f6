/*
 * Works out which channels of which sound go to which selected track, and brings the answer back
 * to the main thread. planOffMainThread() hands its inputs to a worker job that reads the file
 * headers in parallel and passes them to outcomeOf(). That calls plannedSpotSegments(), which
 * prepares the planner's input, runs the planner and translates its assignments into ordered
 * segments; on an error, spatialLayoutMismatchMessage() may add a text for the user. A plan is all
 * or nothing: an item that cannot be used is skipped at first, and a later comparison of counts
 * turns the gap into an error.
 */
#include "mainwindow/spot/SpotSegmentPlanning.h"

#include "catalogue/metadata/WAVMetadataReader.h"
#include "platform/MainQueue.h"
#include "platform/MainThread.h"
#include "platform/WorkerPool.h"
#include "platform/text/DecimalText.h"
#include "spot/planner/SpotChannelInputClassifier.h"
#include "spot/planner/TrackLayoutPreferences.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <limits>
#include <numeric>

namespace lumeret::SpotSegmentPlanning {

namespace {

using SpotChannelPlanner::PlanError;

// The common error for input that does not fit together, and for exceptions that are not a
// PlanError.
PlanError mismatch() {
    return PlanError::plain(PlanError::Case::channelCountMismatch);
}

// Known, positive and small enough to number with int; otherwise the sound cannot be planned.
std::optional<int> sourceChannelCount(const AudioRecord& record) {
    if (!record.channels || *record.channels <= 0 || *record.channels > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return int(*record.channels);
}

std::vector<int> selectionOf(const AudioRecord& record, int channelCount, const SelectedChannels& selectedChannels) {
    // An entry is returned as it stands, even when it is empty, and its indexes are not checked
    // against the channel count here. Without an entry, a sound with 2 channels gives 0, 1.
    const auto found = selectedChannels.find(record.id);
    if (found != selectedChannels.end()) return found->second;
    // The lower bound stops a negative count from turning into a huge unsigned size.
    std::vector<int> all(size_t(std::max(channelCount, 0)));
    std::iota(all.begin(), all.end(), 0);
    return all;
}

// A mask of 0 names no speakers, so it counts the same as no mask.
bool maskInForce(const SpeakerHeader& header) {
    return header.speakerMask && *header.speakerMask != 0;
}

// Tracks in ascending index, ties in selection order; an unknown index counts as 0.
std::vector<const PTSLSelectedTrack*> tracksByIndex(const std::vector<PTSLSelectedTrack>& tracks) {
    // The pointers lead into the caller's vector, which must outlive the result unchanged.
    std::vector<const PTSLSelectedTrack*> sorted;
    for (const PTSLSelectedTrack& track : tracks) sorted.push_back(&track);
    std::stable_sort(sorted.begin(), sorted.end(), [](const PTSLSelectedTrack* a, const PTSLSelectedTrack* b) {
        return a->index.value_or(0) < b->index.value_or(0);
    });
    return sorted;
}

// Decimal text with an optional sign, digits only, within 64 bits.
std::optional<qint64> parseRecordID(const QString& text) { return strictDecimalInteger(text); }

}  // namespace

SpeakerHeader readHeader(const AudioRecord& record) {
    // Skipping the read loses nothing, because plannedSpotSegments() leaves such a record out and
    // answers with a mismatch.
    if (!sourceChannelCount(record)) return {};
    const EmbeddedWAVMetadata metadata = WAVMetadataReader::read(record.path);
    return {metadata.speakerLayout, metadata.speakerMask};
}

// Reads one file after another on the calling thread; planOffMainThread() does its own reads in
// parallel instead. A header is added even for a file that was not read, so positions keep
// matching the records.
std::vector<SpeakerHeader> readHeaders(const std::vector<AudioRecord>& records) {
    std::vector<SpeakerHeader> headers;
    headers.reserve(records.size());
    for (const AudioRecord& record : records) headers.push_back(readHeader(record));
    return headers;
}

PlanResult plannedSpotSegments(const std::vector<AudioRecord>& records, const std::vector<PTSLSelectedTrack>& tracks,
                               const SelectedChannels& selectedChannels, const std::vector<SpeakerHeader>& headers,
                               std::span<const int> slotMap) {
    if (records.empty() || tracks.empty()) return mismatch();
    // Checked for all tracks up front, so the channel counts can be read without a test when the
    // planner's tracks are built.
    for (const PTSLSelectedTrack& track : tracks) {
        if (!track.channelCount) return mismatch();
    }

    // The session's own track indexes when they tell every track apart, else the selection order.
    bool ownIndexes = true;
    QSet<int> seenIndexes;
    // One missing or repeated index rejects them all, since session indexes and list positions
    // cannot be compared with each other. Indexes 7 and 3 are kept as they are; 3 and 3, or 3 and
    // none, become 0 and 1.
    for (const PTSLSelectedTrack& track : tracks) {
        if (!track.index || seenIndexes.contains(*track.index)) {
            ownIndexes = false;
            break;
        }
        seenIndexes.insert(*track.index);
    }
    std::vector<SpotChannelPlanner::Track> plannerTracks;
    for (size_t i = 0; i < tracks.size(); ++i) {
        plannerTracks.push_back({tracks[i].id, ownIndexes ? *tracks[i].index : int(i), *tracks[i].channelCount});
    }
    // The classifier takes the track widths in index order, while the planner gets the tracks in
    // selection order. A 2 channel track at index 7 and a mono track at index 3 give the widths 1,
    // 2.
    std::vector<SpotChannelPlanner::Track> byIndex = plannerTracks;
    std::stable_sort(byIndex.begin(), byIndex.end(),
                     [](const auto& a, const auto& b) { return a.index < b.index; });
    std::vector<int> trackWidths;
    for (const auto& track : byIndex) trackWidths.push_back(track.channelCount);

    std::vector<SpotChannelPlanner::Record> plannerRecords;
    // Kept by record position, so that the planner's channel positions can be turned back into
    // source channels later.
    std::vector<std::vector<int>> selections(records.size());
    for (size_t r = 0; r < records.size(); ++r) {
        const AudioRecord& record = records[r];
        const auto channelCount = sourceChannelCount(record);
        // Leaving the record out makes plannerRecords shorter than records, which the check after
        // the loop reports.
        if (!channelCount) continue;
        const int n = *channelCount;
        std::vector<int> selection = selectionOf(record, n, selectedChannels);
        if (selection.empty()) {
            // The planner names an empty selection itself.
            plannerRecords.push_back({QString::number(record.id), 0, SpotChannelPlanner::Layout::discrete, std::nullopt});
            // The selection stored for this record stays empty, so an assignment that gave it
            // channels would fail the range check further down.
            continue;
        }
        // A headers list shorter than the records is allowed; the sounds beyond its end count as
        // having no speaker mask.
        const SpeakerHeader header = r < headers.size() ? headers[r] : SpeakerHeader {};
        auto classified = SpotChannelInputClassifier::record(QString::number(record.id), n, record.channelNames, selection,
                                                             trackWidths, slotMap, header.speakerLayout, header.speakerMask);
        if (!classified) continue;
        plannerRecords.push_back(std::move(*classified));
        // Moved only now, because the classifier above still needs it.
        selections[r] = std::move(selection);
    }
    // Equal counts mean that no record was left out. Planning goes on with all the sounds or not
    // at all.
    if (plannerRecords.size() < records.size()) return mismatch();

    std::vector<SpotChannelPlanner::Assignment> assignments;
    // The planner reports its own errors by throwing; here they become a return value, so callers
    // need no handler for them.
    try {
        assignments = SpotChannelPlanner::plan(plannerRecords, plannerTracks);
    } catch (const PlanError& error) {
        return error;
    } catch (...) {
        return mismatch();
    }

    QHash<QString, size_t> recordPosition;
    for (size_t r = 0; r < records.size(); ++r) {
        const QString key = QString::number(records[r].id);
        // A repeated ID keeps the position of its first record.
        if (!recordPosition.contains(key)) recordPosition.insert(key, r);
    }
    // The values point into tracks, which does not change during this call.
    QHash<QString, const PTSLSelectedTrack*> trackByID;
    for (const PTSLSelectedTrack& track : tracks) {
        if (!trackByID.contains(track.id)) trackByID.insert(track.id, &track);
    }

    std::vector<std::pair<size_t, PlannedSpotSegment>> placed;
    for (const auto& assignment : assignments) {
        const auto position = recordPosition.constFind(assignment.recordID);
        const auto track = trackByID.constFind(assignment.trackID);
        if (position == recordPosition.constEnd() || track == trackByID.constEnd()) continue;
        const PTSLSelectedTrack& destination = **track;
        // A track has to be filled exactly: a stereo track given one channel is skipped, and the
        // count check below then fails the plan.
        if (!destination.channelCount || size_t(*destination.channelCount) != assignment.channels.size()) continue;
        const std::vector<int>& selection = selections[*position];
        std::vector<int> channels;
        bool inside = true;
        // The planner's numbers are positions within the selection, not source channels. With the
        // selection 2, 3, 5 the positions 0, 2 stand for source channels 2 and 5.
        for (const int at : assignment.channels) {
            if (at < 0 || size_t(at) >= selection.size()) {
                inside = false;
                break;
            }
            channels.push_back(selection[size_t(at)]);
        }
        if (!inside) continue;
        placed.push_back({*position, PlannedSpotSegment {records[*position], destination, std::move(channels)}});
    }
    // One assignment that could not be translated rejects the whole plan, so a caller never gets
    // part of it.
    if (placed.size() < assignments.size()) return mismatch();

    // Segments follow the order of the records, then the session index of their track. Tracks
    // without an index count as 0, and ties keep the order in which the planner gave them.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.track.index.value_or(0) < b.second.track.index.value_or(0);
    });
    std::vector<PlannedSpotSegment> segments;
    segments.reserve(placed.size());
    for (auto& entry : placed) segments.push_back(std::move(entry.second));
    return segments;
}

std::optional<QString> spatialLayoutMismatchMessage(const SpotChannelPlanner::PlanError& error,
                                                    const std::vector<AudioRecord>& records,
                                                    const std::vector<PTSLSelectedTrack>& tracks,
                                                    const SelectedChannels& selectedChannels,
                                                    const std::vector<SpeakerHeader>& headers) {
    // Only this error has a text of its own; for the others the caller gets none.
    if (error.value() != PlanError::Case::ambiguousLayout) return std::nullopt;
    // The planner knows sounds by the decimal text of their catalogue ID, so the ID is parsed back
    // to find the record.
    const auto id = parseRecordID(error.id());
    if (!id) return std::nullopt;
    std::optional<size_t> found;
    for (size_t r = 0; r < records.size() && !found; ++r) {
        // A record without a channel count is passed over, which makes reading the count below
        // valid.
        if (records[r].id == *id && records[r].channels) found = r;
    }
    if (!found) return std::nullopt;
    const AudioRecord& record = records[*found];
    // Limits the 64 bit count before it is narrowed to int. A count of 0 passes here and gives an
    // empty channel list if nothing was selected.
    const int channelCount = int(std::clamp<qint64>(*record.channels, 0, std::numeric_limits<int>::max()));

    QStringList channelLabels;
    for (const int index : selectionOf(record, channelCount, selectedChannels)) {
        // Channels without a name are numbered from 1, so index 2 reads "CH3". Widening first
        // keeps the addition from overflowing at the largest int.
        channelLabels << (index >= 0 && index < record.channelNames.size() ? record.channelNames[index]
                                                                           : QStringLiteral("CH") + QString::number(qint64(index) + 1));
    }
    QStringList trackLabels;
    for (const PTSLSelectedTrack* track : tracksByIndex(tracks)) {
        // Reads like "Music (2 ch)". A track without a name shows its ID, and an unknown channel
        // count shows as 0.
        trackLabels << track->name.value_or(track->id) + QStringLiteral(" (") +
                           QString::number(track->channelCount.value_or(0)) + QStringLiteral(" ch)");
    }
    const SpeakerHeader header = *found < headers.size() ? headers[*found] : SpeakerHeader {};
    // Speaker names from the file header win when it has a mask; otherwise the catalogue's channel
    // names describe the layout.
    const QStringList& names = maskInForce(header) ? header.speakerLayout : record.channelNames;
    // Names that match no known layout are listed instead, for example "speaker layout [L, R, X]".
    const QString layout =
        SpotChannelInputClassifier::recognizedLayoutName(names, channelCount)
            .value_or(QStringLiteral("speaker layout [") + names.join(QStringLiteral(", ")) + QStringLiteral("]"));

    return QStringLiteral("\u201C") + record.filename + QStringLiteral("\u201D selected channels [") +
           channelLabels.join(QStringLiteral(", ")) + QStringLiteral("] have the ") + layout +
           QStringLiteral(", which cannot be split across selected tracks [") + trackLabels.join(QStringLiteral(", ")) +
           QStringLiteral("] without a speaker-to-track map. Select one track with a matching layout. Nothing was "
                          "imported or spotted.");
}

namespace {

// Fills either the segments or the error, never both. The message is requested for each error and
// stays empty unless the layout was ambiguous.
Outcome outcomeOf(const std::vector<AudioRecord>& records, const std::vector<PTSLSelectedTrack>& tracks,
                  const SelectedChannels& selectedChannels, const std::vector<SpeakerHeader>& headers,
                  std::span<const int> slotMap) {
    Outcome outcome;
    PlanResult result = plannedSpotSegments(records, tracks, selectedChannels, headers, slotMap);
    if (auto* segments = std::get_if<std::vector<PlannedSpotSegment>>(&result)) {
        outcome.segments = std::move(*segments);
        return outcome;
    }
    const PlanError& error = std::get<PlanError>(result);
    outcome.error = error;
    outcome.mismatchMessage = spatialLayoutMismatchMessage(error, records, tracks, selectedChannels, headers);
    return outcome;
}

// Header reads overlap on slow volumes; a few at a time is enough.
constexpr int parallelReads = 4;

}  // namespace

// The slot map is read on the calling thread and passed on by value, so a later change of the
// preference does not affect a plan already under way.
void planOffMainThread(std::vector<AudioRecord> records, std::vector<PTSLSelectedTrack> tracks,
                       SelectedChannels selectedChannels, std::function<void(Outcome)> completion, QObject* context) {
    planOffMainThread(std::move(records), std::move(tracks), std::move(selectedChannels),
                      TrackLayoutPreferences::fiveZeroSlots(), readHeader, std::move(completion), context);
}

void planOffMainThread(std::vector<AudioRecord> records, std::vector<PTSLSelectedTrack> tracks,
                       SelectedChannels selectedChannels, std::array<int, 5> slotMap, HeaderReader reader,
                       std::function<void(Outcome)> completion, QObject* context) {
    LUMERET_ASSERT_MAIN_THREAD();
    // Remembered separately because a QPointer is null both when no context was given and when the
    // context has been destroyed; only the second case may suppress the answer.
    const bool guarded = context != nullptr;
    QPointer<QObject> guard(context);
    // An empty reader would throw when called, and the handler around each read would hide that as
    // a missing header.
    if (!reader) reader = readHeader;
    // The job owns copies of everything it uses, so the caller's data may go away at once. It is
    // mutable so that the completion can be moved on to the main queue.
    WorkerPool::shared().post([records = std::move(records), tracks = std::move(tracks),
                               selectedChannels = std::move(selectedChannels), slotMap, reader = std::move(reader),
                               completion = std::move(completion), guarded, guard]() mutable {
        Outcome outcome;
        try {
            // Sized in advance so that each parallel read writes only to its own element and needs
            // no lock. Planning starts after parallelFor returns and relies on the reads being
            // finished by then.
            std::vector<SpeakerHeader> headers(records.size());
            WorkerPool::shared().parallelFor(
                records.size(),
                [&](size_t i) {
                    try {
                        headers[i] = reader(records[i]);
                    } catch (...) {
                        // An unreadable header counts as one without a speaker mask.
                    }
                },
                parallelReads);
            outcome = outcomeOf(records, tracks, selectedChannels, headers, slotMap);
        } catch (...) {
            // The flow must hear back whatever happened here.
            outcome = Outcome {};
            outcome.error = mismatch();
        }
        // The context is tested on the main queue, right before the completion runs. Tested on the
        // worker, it could still be destroyed on the main thread between the test and the call.
        MainQueue::post([outcome = std::move(outcome), completion = std::move(completion), guarded, guard]() mutable {
            if (guarded && !guard) return;
            if (completion) completion(std::move(outcome));
        });
    });
}

}  // namespace lumeret::SpotSegmentPlanning
