#pragma once

#include "catalogue/model/AudioRecord.h"
#include "mainwindow/spot/PlannedSpotSegment.h"
#include "protools/PTSLModel.h"
#include "spot/planner/SpotChannelPlanner.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

class QObject;

namespace lumeret {

// Splits the sounds of a current-track spot over the selected Pro Tools tracks: builds the channel
// planner's inputs, turns its assignments back into ordered segments, and words the message for a
// speaker layout that cannot be split.
namespace SpotSegmentPlanning {

// What planning needs of a sound's WAV header: the speakers of an extensible format's channel mask.
struct SpeakerHeader {
    QStringList speakerLayout;
    std::optional<uint32_t> speakerMask;

    bool operator==(const SpeakerHeader&) const = default;
};

// Catalogue id -> selected source channel indexes, in the user's order. A sound without an entry uses
// all of its channels.
using SelectedChannels = std::map<qint64, std::vector<int>>;
using PlanResult = std::variant<std::vector<PlannedSpotSegment>, SpotChannelPlanner::PlanError>;

// Blocking file reads, never on the main thread. A file that cannot be read has no speaker mask; a
// sound whose channel count is unknown is not read at all. One header per record, same order.
SpeakerHeader readHeader(const AudioRecord& record);
std::vector<SpeakerHeader> readHeaders(const std::vector<AudioRecord>& records);

// Pure; any thread. headers[i] belongs to records[i]; slotMap is the 5.0 slot map in force. Every
// structural problem is channelCountMismatch; the planner's own errors pass through unchanged.
PlanResult plannedSpotSegments(const std::vector<AudioRecord>& records, const std::vector<PTSLSelectedTrack>& tracks,
                               const SelectedChannels& selectedChannels, const std::vector<SpeakerHeader>& headers,
                               std::span<const int> slotMap);

// The user text for ambiguousLayout; none for any other error or when the sound is not among the
// records. Pure; headers as above.
std::optional<QString> spatialLayoutMismatchMessage(const SpotChannelPlanner::PlanError& error,
                                                    const std::vector<AudioRecord>& records,
                                                    const std::vector<PTSLSelectedTrack>& tracks,
                                                    const SelectedChannels& selectedChannels,
                                                    const std::vector<SpeakerHeader>& headers);

// What the spot flow gets back: the segments, or the error and, for a speaker layout that cannot be
// split, the message to show.
struct Outcome {
    std::vector<PlannedSpotSegment> segments;
    std::optional<SpotChannelPlanner::PlanError> error;
    std::optional<QString> mismatchMessage;
};

using HeaderReader = std::function<SpeakerHeader(const AudioRecord&)>;

// Main thread. Reads the 5.0 slot map now, then reads the headers and plans on the worker pool and
// answers once on the main queue; nothing is answered when `context` is given and gone by then.
void planOffMainThread(std::vector<AudioRecord> records, std::vector<PTSLSelectedTrack> tracks,
                       SelectedChannels selectedChannels, std::function<void(Outcome)> completion,
                       QObject* context = nullptr);
// The same with an explicit slot map and header reader.
void planOffMainThread(std::vector<AudioRecord> records, std::vector<PTSLSelectedTrack> tracks,
                       SelectedChannels selectedChannels, std::array<int, 5> slotMap, HeaderReader reader,
                       std::function<void(Outcome)> completion, QObject* context = nullptr);

}  // namespace SpotSegmentPlanning

}  // namespace lumeret
