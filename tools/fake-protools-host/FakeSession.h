#pragma once

// The fake host's session: tracks with the clips placed on them, the Clip List, the track and timeline
// selections and the session's "Audio Files" folder on disk. Commands that change a real session change
// this one, so tests can assert on where audio landed rather than only on what was sent.

#include "ptslclient/PtslEnums.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumeret::fakehost {

// One channel of audio placed on a track.
struct FakePlacedClip {
    std::string clipId;
    std::string name;     // the clip's name as the session text shows it
    int channel = 1;      // the track channel, from 1
    int64_t start = 0;    // session samples
    int64_t length = 0;   // session samples

    bool operator==(const FakePlacedClip&) const = default;
};

struct FakeTrack {
    std::string id;
    std::string name;
    std::string format = "TFormat_Mono";
    bool selected = false;
    std::string idCompressed;
    std::vector<FakePlacedClip> clips;

    // Channels of the track's format; 0 when the format names no width.
    int width() const;
};

// One Clip List entry: one channel of an imported file.
struct FakeClip {
    std::string id;
    std::string name;
    std::filesystem::path file;  // the file the session reads (a copy in "Audio Files", or the original)
    int fileChannel = 1;
    int64_t length = 0;          // session samples
};

// How a scripted command misbehaves while still answering success.
struct FakeFaults {
    enum class Placement { normal, none, twice, split };
    Placement placement = Placement::normal;  // clip placements and imports to new tracks
    int extraClipIDs = 0;                     // clip IDs reported beyond those imported (never in the Clip List)
    std::optional<int> trackWidth;            // CreateNewTracks makes tracks of this width instead
    std::optional<int> createdTracks;         // CreateNewTracks makes this many tracks instead
    bool keepSelection = false;               // SelectTracksByName leaves earlier selections in place

    static FakeFaults parse(const nlohmann::json& entry);
};

struct FakeSessionState {
    std::vector<FakeTrack> tracks;
    std::vector<FakeClip> clipList;
    std::string inTime = "0";
    std::string outTime = "0";
    std::filesystem::path audioFilesFolder;     // empty while the session has no saved location
    std::vector<std::string> deletedTrackIDs;   // in the order they were deleted

    const FakeTrack* track(const std::string& idOrName) const;
    // Every clip placed on the track, in placement order; empty when there is no such track.
    std::vector<FakePlacedClip> clipsOn(const std::string& idOrName) const;
    nlohmann::json toJson() const;
};

// The width of a track format name ("TFormat_5_1", "TF_Stereo", ...); none for an unknown one.
std::optional<int> formatWidth(const std::string& format);
// The native format name of a width, with the given prefix; none when there is none.
std::optional<std::string> formatForWidth(int width, const std::string& prefix);

class FakeSession {
public:
    struct Outcome {
        bool ok = true;
        nlohmann::json body;  // null: no body
        ptslclient::CommandErrorType errorType = ptslclient::CommandErrorType::PT_UnknownError;
        std::string error;
    };

    FakeSession(FakeSessionState initial, int32_t versionMajor, int32_t versionMinor, int32_t sampleRate,
                std::string sessionName, std::string volumeName);

    // Carries out one session-changing or session-reading command. Returns none for commands the
    // session does not model. Not thread-safe; the host serialises calls.
    std::optional<Outcome> run(const std::string& command, const std::string& requestJson, const FakeFaults& faults);

    const FakeSessionState& state() const { return state_; }

private:
    Outcome dispatch(const std::string& command, const nlohmann::json& request, const FakeFaults& faults);
    bool atLeast(int major, int minor) const;
    std::string trackFormatPrefix() const;
    std::string newTrackID();
    std::string uniqueTrackName(const std::string& base) const;
    FakeTrack* findTrack(const std::string& id);
    Outcome importToClipList(const nlohmann::json& files, const std::string& operation, std::vector<FakeClip>& added);
    Outcome place(FakeTrack& track, const std::vector<FakeClip>& clips, int64_t start, const FakeFaults& faults);

    Outcome importAudioToClipList(const nlohmann::json& request, const FakeFaults& faults);
    Outcome spotClipsByID(const nlohmann::json& request, const FakeFaults& faults);
    Outcome import(const nlohmann::json& request, const FakeFaults& faults);
    Outcome spot(const nlohmann::json& request, const FakeFaults& faults);
    Outcome createNewTracks(const nlohmann::json& request, const FakeFaults& faults);
    Outcome deleteTracks(const nlohmann::json& request);
    Outcome selectTracksByName(const nlohmann::json& request, const FakeFaults& faults);
    Outcome setTimelineSelection(const nlohmann::json& request);
    Outcome exportSessionInfoAsText(const nlohmann::json& request) const;
    nlohmann::json trackList(const nlohmann::json& request) const;

    FakeSessionState state_;
    int32_t versionMajor_;
    int32_t versionMinor_;
    int32_t sampleRate_;
    std::string sessionName_;
    std::string volumeName_;
    std::vector<FakeClip> lastClipListImport_;
    int nextClip_ = 1;
    int nextTrack_ = 1;
};

}  // namespace lumeret::fakehost
