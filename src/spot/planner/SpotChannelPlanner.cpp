/*
 * Assigns the channels of each record to selected tracks, or throws a PlanError that says why it
 * cannot. Input is validated, tracks are sorted by index, and OrderedPass looks for a placement
 * that keeps the records in order down the tracks. Only if that fails does Search try other
 * orders, and its result is accepted only when it finds exactly one plan. Both use layRun to fit a
 * record onto neighbouring tracks.
 */
#include "spot/planner/SpotChannelPlanner.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace lumeret::SpotChannelPlanner {

namespace {

using TrackList = std::vector<const Track*>;

QString ambiguousLayoutMessage(std::optional<int> sourceChannelCount) {
    const QString phrase = sourceChannelCount
                               ? QString::number(*sourceChannelCount) + QStringLiteral("-channel spatial")
                               : QStringLiteral("spatial");
    return QStringLiteral("The ") + phrase +
           QStringLiteral(" source cannot be split across the selected Pro Tools tracks without an explicit "
                          "speaker-to-track map. Select one track with the same layout. Nothing was imported or "
                          "spotted.");
}

// Lays one record on the run of consecutive tracks of `list` beginning at `start`; one assignment per
// track of the run, or none when the record does not fit there.
std::optional<std::vector<Assignment>> layRun(const Record& record, const TrackList& list, size_t start) {
    std::vector<Assignment> run;
    if (record.channelGroups) {
        for (size_t k = 0; k < record.channelGroups->size(); ++k) {
            const auto& group = (*record.channelGroups)[k];
            if (start + k >= list.size()) return std::nullopt;
            const Track& track = *list[start + k];
            // Each group needs a track of exactly its size: groups of 2, 1 and 2 channels fit only
            // tracks of widths 2, 1 and 2 in that order.
            if (size_t(track.channelCount) != group.size()) return std::nullopt;
            run.push_back({record.id, track.id, track.index, group});
        }
        return run;
    }
    int placed = 0;
    for (size_t i = start; placed < record.channelCount; ++i) {
        if (i >= list.size()) return std::nullopt;
        const Track& track = *list[i];
        // Tracks must add up to the record exactly. Six channels on three stereo tracks give
        // blocks 0-1, 2-3 and 4-5; on a stereo and then a six-wide track, 2 + 6 exceeds 6 and the
        // run fails.
        if (static_cast<long long>(placed) + track.channelCount > record.channelCount) return std::nullopt;
        std::vector<int> block(size_t(track.channelCount));
        for (int c = 0; c < track.channelCount; ++c) block[size_t(c)] = placed + c;
        run.push_back({record.id, track.id, track.index, std::move(block)});
        placed += track.channelCount;
    }
    // A spatial record without groups may not be split, so only a single track of its full width
    // is accepted. Records with groups have returned above.
    if (record.layout == Layout::spatial && run.size() > 1) return std::nullopt;
    return run;
}

// Records keep their order down the tracks; the first complete placement wins. A (record, first track)
// pair that failed once fails again, so it is not walked twice.
class OrderedPass {
public:
    OrderedPass(const std::vector<Record>& records, const TrackList& sorted)
        : records_(records), sorted_(sorted), dead_(records.size() * (sorted.size() + 1), false) {}

    std::optional<std::vector<Assignment>> run(size_t recordIndex = 0, size_t firstTrack = 0) {
        // All records are placed. The empty list is the tail to which the callers add their own
        // assignments on the way back.
        if (recordIndex == records_.size()) return std::vector<Assignment> {};
        // Each record has one more column than there are tracks, because firstTrack equals the
        // track count once the last track is taken. With two records and three tracks, record 1 at
        // position 3 has key 1 * 4 + 3 = 7, the last of 8.
        const size_t key = recordIndex * (sorted_.size() + 1) + firstTrack;
        if (dead_[key]) return std::nullopt;
        // Starting further down leaves tracks unused, which is allowed; the next record then
        // begins after this run, so tracks are never shared.
        for (size_t start = firstTrack; start < sorted_.size(); ++start) {
            auto placed = layRun(records_[recordIndex], sorted_, start);
            if (!placed) continue;
            auto rest = run(recordIndex + 1, start + placed->size());
            if (!rest) continue;
            placed->insert(placed->end(), rest->begin(), rest->end());
            return placed;
        }
        dead_[key] = true;
        return std::nullopt;
    }

private:
    const std::vector<Record>& records_;
    const TrackList& sorted_;
    std::vector<bool> dead_;
};

// Depth-first over every way to place the records; stops at the second complete plan.
class Search {
public:
    Search(const std::vector<Record>& records, const TrackList& sorted)
        : records_(records), sorted_(sorted), used_(sorted.size(), false) {}

    std::vector<std::vector<Assignment>> run() {
        step(0);
        return std::move(plans_);
    }

private:
    void step(size_t recordIndex) {
        // Two plans already prove ambiguity, so further ones would not change the answer.
        if (plans_.size() >= 2) return;
        if (recordIndex == records_.size()) {
            plans_.push_back(current_);
            return;
        }
        if (!canStillFit(recordIndex)) return;
        const Record& record = records_[recordIndex];
        TrackList available;
        // Maps a place in the list of free tracks back to its place in sorted_, which is how used_
        // is indexed. The free list closes over used tracks, so a run may span a track that
        // another record holds.
        std::vector<size_t> positions;
        for (size_t i = 0; i < sorted_.size(); ++i) {
            if (!used_[i]) {
                available.push_back(sorted_[i]);
                positions.push_back(i);
            }
        }

        if (!record.channelGroups) {
            // A single track of the full width is preferred to a split. Such a track is tried
            // before any run over several.
            for (size_t a = 0; a < available.size(); ++a) {
                if (available[a]->channelCount != record.channelCount) continue;
                std::vector<int> all(size_t(record.channelCount));
                for (int c = 0; c < record.channelCount; ++c) all[size_t(c)] = c;
                const size_t before = plans_.size();
                tryRun({{record.id, available[a]->id, available[a]->index, std::move(all)}}, {positions[a]},
                       recordIndex);
                // The first full-width track that leads to a plan settles this record. Two equally
                // wide tracks therefore do not by themselves make the mapping ambiguous.
                if (plans_.size() >= 2 || plans_.size() > before) return;
            }
            // A spatial record without groups has no other way to be placed, since layRun would
            // refuse to split it.
            if (record.layout == Layout::spatial) return;
        }

        for (size_t start = 0; start < available.size(); ++start) {
            auto run = layRun(record, available, start);
            if (!run) continue;
            if (!record.channelGroups && run->size() == 1) continue;  // the single-track tries covered it
            std::vector<size_t> taken(positions.begin() + long(start), positions.begin() + long(start + run->size()));
            tryRun(std::move(*run), taken, recordIndex);
            if (plans_.size() >= 2) return;
        }
    }

    // Cuts only branches that cannot end in a plan, so the plans found stay the same: the free tracks
    // must hold the channels still to place, and each spatial record without groups needs a free
    // track of its own width.
    bool canStillFit(size_t recordIndex) const {
        long long freeChannels = 0;
        QHash<int, int> freeByWidth;
        for (size_t i = 0; i < sorted_.size(); ++i) {
            if (used_[i]) continue;
            freeChannels += sorted_[i]->channelCount;
            ++freeByWidth[sorted_[i]->channelCount];
        }
        long long needed = 0;
        for (size_t r = recordIndex; r < records_.size(); ++r) {
            const Record& record = records_[r];
            needed += record.channelCount;
            // Every such record uses up one free track of its width. Two six-channel records with
            // one six-wide track count 1, 0, -1 and end the branch; a width with no free track
            // starts at 0.
            if (record.layout == Layout::spatial && !record.channelGroups && --freeByWidth[record.channelCount] < 0)
                return false;
        }
        return freeChannels >= needed;
    }

    // Leaves used_ and current_ as it found them, so the next candidate starts from the same
    // state. Finished plans are copied into plans_ before that undo.
    void tryRun(std::vector<Assignment> run, const std::vector<size_t>& taken, size_t recordIndex) {
        for (const size_t position : taken) used_[position] = true;
        const size_t mark = current_.size();
        current_.insert(current_.end(), run.begin(), run.end());
        step(recordIndex + 1);
        current_.resize(mark);
        for (const size_t position : taken) used_[position] = false;
    }

    const std::vector<Record>& records_;
    const TrackList& sorted_;
    std::vector<bool> used_;
    std::vector<Assignment> current_;
    std::vector<std::vector<Assignment>> plans_;
};

// The placement code relies on these checks: channel counts of at least 1 make layRun advance with
// every track and keep its casts to size_t valid.
void validate(const std::vector<Record>& records, const std::vector<Track>& tracks) {
    using C = PlanError::Case;
    if (records.empty() || tracks.empty()) throw PlanError::plain(C::emptySelection);
    QSet<QString> recordIDs;
    for (const Record& record : records) {
        if (record.id.isEmpty() || record.channelCount < 1) throw PlanError::withID(C::invalidRecord, record.id);
        if (recordIDs.contains(record.id)) throw PlanError::withID(C::duplicateID, record.id);
        recordIDs.insert(record.id);
        if (record.channelGroups) {
            std::vector<int> all;
            bool emptyGroup = record.channelGroups->empty();
            for (const auto& group : *record.channelGroups) {
                emptyGroup = emptyGroup || group.empty();
                all.insert(all.end(), group.begin(), group.end());
            }
            // Sorted together, the groups must read 0, 1, 2 and so on, with nothing missing or
            // repeated. For three channels {0,2},{1} passes, while {0,1},{1} sorts to 0, 1, 1 and
            // fails at the last place.
            std::sort(all.begin(), all.end());
            bool exact = all.size() == size_t(record.channelCount);
            for (size_t i = 0; exact && i < all.size(); ++i) exact = all[i] == int(i);
            if (emptyGroup || !exact) throw PlanError::withID(C::invalidChannelGroups, record.id);
        }
    }
    QSet<QString> trackIDs;
    QSet<int> indices;
    for (const Track& track : tracks) {
        if (track.id.isEmpty() || track.index < 0 || track.channelCount < 1)
            throw PlanError::withID(C::invalidTrack, track.id);
        if (trackIDs.contains(track.id)) throw PlanError::withID(C::duplicateID, track.id);
        // Distinct indices give the tracks one definite order, which the sort in plan depends on
        // because std::sort is not stable.
        if (indices.contains(track.index)) throw PlanError::duplicateTrackIndex(track.index);
        trackIDs.insert(track.id);
        indices.insert(track.index);
    }
}

}  // namespace

// The text for what_ comes from userMessage(), which reads case_, so case_ has to be initialised
// before what_.
PlanError::PlanError(Case value, QString id, int index)
    : case_(value), id_(std::move(id)), index_(index), what_(userMessage().toStdString()) {}

// Has no channel count to name; rejectionMessage builds the same ambiguous-layout text with one.
QString PlanError::userMessage() const {
    if (case_ == Case::ambiguousLayout) return ambiguousLayoutMessage(std::nullopt);
    return QStringLiteral(
        "The selected channels cannot be placed on the selected Pro Tools tracks. Nothing was imported or spotted.");
}

DiagnosticClassification PlanError::classification() const {
    if (case_ == Case::emptySelection)
        return {DiagnosticReason::noSelectedTracks, DiagnosticArea::proTools, DiagnosticStage::validate};
    return {DiagnosticReason::channelMismatch, DiagnosticArea::proTools, DiagnosticStage::validate};
}

std::vector<Assignment> plan(const std::vector<Record>& records, const std::vector<Track>& tracks) {
    validate(records, tracks);

    TrackList sorted;
    // These are pointers into the caller's vector, which must stay unchanged while planning runs.
    for (const Track& track : tracks) sorted.push_back(&track);
    std::sort(sorted.begin(), sorted.end(), [](const Track* a, const Track* b) { return a->index < b->index; });

    // 64-bit sums: a hostile count must not wrap into a plan.
    long long trackChannels = 0;
    long long recordChannels = 0;
    for (const Track& track : tracks) trackChannels += track.channelCount;
    for (const Record& record : records) recordChannels += record.channelCount;
    // Only a shortage is an error here; surplus track channels are fine and their tracks stay
    // unused.
    if (trackChannels < recordChannels) throw PlanError::plain(PlanError::Case::channelCountMismatch);

    // A placement in order wins at once, even if others exist, so ambiguity is judged only among
    // plans that break the order.
    if (auto found = OrderedPass(records, sorted).run()) return std::move(*found);

    // A stereo and then a mono record on a mono and then a stereo track have no ordered placement,
    // but matching widths gives exactly one plan here.
    auto plans = Search(records, sorted).run();
    if (plans.size() == 1) return std::move(plans.front());
    if (plans.size() >= 2) throw PlanError::plain(PlanError::Case::ambiguousMapping);
    // Nothing fitted. A spatial record without groups is blamed first because its error carries
    // the advice to select one matching track; failing that, the first record's id is reported.
    for (const Record& record : records) {
        if (record.layout == Layout::spatial && !record.channelGroups)
            throw PlanError::withID(PlanError::Case::ambiguousLayout, record.id);
    }
    throw PlanError::withID(PlanError::Case::cannotCoverRecord, records.front().id);
}

std::optional<QString> rejectionMessage(const std::optional<PlanError>& error, std::optional<int> sourceChannelCount) {
    // Other errors, and no error, give no text here. For an ambiguous layout a count of 6 makes
    // the message speak of a "6-channel spatial" source.
    if (!error || error->value() != PlanError::Case::ambiguousLayout) return std::nullopt;
    return ambiguousLayoutMessage(sourceChannelCount);
}

}  // namespace lumeret::SpotChannelPlanner
