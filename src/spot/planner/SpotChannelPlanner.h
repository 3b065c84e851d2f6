#pragma once

#include "diagnostics/taxonomy/ClassifiedError.h"

#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace lumeret {

// Decides which channels of which sound land on which of the selected Pro Tools tracks. Pure
// functions, callable from any thread.
namespace SpotChannelPlanner {

enum class Layout {
    discrete,  // channels may be spread over several tracks
    spatial,   // one speaker layout: stays on one track unless explicit groups say otherwise
};

// One sound. Channel numbers are positions among the sound's selected channels.
struct Record {
    QString id;
    int channelCount = 0;
    Layout layout = Layout::discrete;
    // Group k goes onto the k-th track of the record's run of tracks.
    std::optional<std::vector<std::vector<int>>> channelGroups;

    bool operator==(const Record&) const = default;
};

struct Track {
    QString id;
    int index = 0;  // position in the session's track list
    int channelCount = 0;

    bool operator==(const Track&) const = default;
};

struct Assignment {
    QString recordID;
    QString trackID;
    int trackIndex = 0;
    std::vector<int> channels;  // in the order they fill the track's channels

    bool operator==(const Assignment&) const = default;
};

class PlanError : public std::exception, public ClassifiedError {
public:
    enum class Case {
        invalidRecord,          // record id
        invalidTrack,           // track id
        duplicateID,            // the repeated id
        duplicateTrackIndex,    // the repeated index
        ambiguousLayout,        // record id
        invalidChannelGroups,   // record id
        cannotCoverRecord,      // id of the first record
        emptySelection,
        channelCountMismatch,
        ambiguousMapping,
    };

    static PlanError withID(Case value, QString id) { return PlanError(value, std::move(id), 0); }
    static PlanError duplicateTrackIndex(int index) { return PlanError(Case::duplicateTrackIndex, {}, index); }
    static PlanError plain(Case value) { return PlanError(value, {}, 0); }

    Case value() const { return case_; }
    const QString& id() const { return id_; }
    int index() const { return index_; }

    bool operator==(const PlanError& other) const {
        return case_ == other.case_ && id_ == other.id_ && index_ == other.index_;
    }

    QString userMessage() const override;
    DiagnosticClassification classification() const override;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    PlanError(Case value, QString id, int index);

    Case case_;
    QString id_;
    int index_;
    std::string what_;
};

// Records in source order, tracks in any order. Assignments come grouped by record in record order,
// within a record by ascending track index. Throws PlanError.
std::vector<Assignment> plan(const std::vector<Record>& records, const std::vector<Track>& tracks);

// The planner's sentence for ambiguousLayout; none for any other error or none.
std::optional<QString> rejectionMessage(const std::optional<PlanError>& error, std::optional<int> sourceChannelCount);

}  // namespace SpotChannelPlanner
}  // namespace lumeret
