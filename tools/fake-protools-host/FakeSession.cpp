/*
 * Keeps an audio workstation session in memory and answers JSON commands against it, so that
 * imports, spots and track edits can be run without the real host. A command enters through run,
 * which filters unknown names and bad JSON, and dispatch hands it to one handler that reads or
 * changes state_. Both import commands go through importToClipList, which probes the audio headers
 * and adds one clip per channel, and both spot commands end in place. Spot works on the clips that
 * the last Import into the clip list remembered, so that import has to come first, while
 * SpotClipsByID finds its clips by ID. A FakeFaults passed with the command makes some handlers
 * deviate on purpose, for instance by placing clips twice or not at all.
 */
#include "fake-protools-host/FakeSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>

namespace lumeret::fakehost {

using nlohmann::json;
using ptslclient::CommandErrorType;

namespace {

// Filled in as chunks are read. A zero channel count or rate means that no usable format chunk has
// been seen, and frames counts sample frames, not samples summed over the channels.
struct AudioFacts {
    int channels = 0;
    double rate = 0;
    int64_t frames = 0;
};

// The top byte is widened before the shift because a byte of 0x80 or more shifted by 24 would not
// fit a signed int. The lower bytes cannot reach the sign bit and need no cast.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
uint64_t le64(const unsigned char* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }

// 80-bit IEEE extended, as AIFF stores its sample rate.
double extended(const unsigned char* p) {
    // The stored exponent is biased by 16383, and the further 63 turns the 64-bit mantissa, whose
    // top bit is the units place, into a plain integer. For 44100 Hz the stored exponent is 16398,
    // which gives -48 here, and the mantissa is 44100 shifted left by 48 bits, so ldexp returns
    // 44100.
    const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383 - 63;
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i) mantissa = mantissa << 8 | p[i];
    const double value = std::ldexp(double(mantissa), exponent);
    return (p[0] & 0x80) ? -value : value;
}

// Width, rate and length of a WAV, RF64 or AIFF file; none when the file cannot be read as one.
std::optional<AudioFacts> readAudioFacts(const std::filesystem::path& file) {
    // Walks the chunks in file order and stops at the audio data, so the format chunk has to come
    // before it. Only headers are read; the samples are never loaded.
    std::ifstream in(file, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12)) return std::nullopt;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!riff && !aiff) return std::nullopt;
    AudioFacts facts;
    uint64_t dataBytes = 0;
    uint64_t ds64Data = 0;
    int blockAlign = 0;
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), 8)) {
        // RIFF and RF64 store chunk sizes little-endian and AIFF stores them big-endian, so the
        // container decides how the size is read.
        const uint64_t size = riff ? le32(chunk + 4) : be32(chunk + 4);
        const std::string id(reinterpret_cast<char*>(chunk), 4);
        std::vector<unsigned char> data;
        const bool wanted = id == "fmt " || id == "ds64" || id == "COMM";
        if (wanted) {
            // The fields used below lie within the first 18 bytes, so 64 are plenty, and the cap
            // keeps a huge declared size from becoming a huge allocation.
            data.resize(std::min<uint64_t>(size, 64));
            if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()))) return std::nullopt;
            // Skips what the capped read left over, plus the pad byte that follows a chunk of odd
            // size. Without the pad the next chunk header would be read one byte off.
            in.seekg(std::streamoff(size - data.size() + (size & 1)), std::ios::cur);
        } else if (id != "data" && id != "SSND") {
            in.seekg(std::streamoff(size + (size & 1)), std::ios::cur);
        }
        if (id == "fmt " && data.size() >= 16) {
            facts.channels = le16(data.data() + 2);
            facts.rate = le32(data.data() + 4);
            blockAlign = le16(data.data() + 12);
        } else if (id == "ds64" && data.size() >= 16) {
            // The ds64 chunk opens with the 64-bit size of the whole file, and the 64-bit size of
            // the data chunk follows at byte 8.
            ds64Data = le64(data.data() + 8);
        } else if (id == "COMM" && data.size() >= 18) {
            facts.channels = int16_t((data[0] << 8) | data[1]);
            facts.frames = be32(data.data() + 2);
            facts.rate = extended(data.data() + 8);
            // COMM alone holds width, length and rate, so an AIFF file is settled here and its
            // sample data is never reached.
            return facts.channels > 0 && facts.rate > 0 ? std::optional(facts) : std::nullopt;
        } else if (id == "data") {
            // RF64 writes 0xFFFFFFFF in the 32-bit field when the real size is in ds64, which
            // precedes the data chunk and has therefore been read by now.
            dataBytes = size == 0xFFFFFFFF ? ds64Data : size;
            break;
        } else if (id == "SSND") {
            break;
        }
    }
    // An AIFF file gets here only without a usable COMM chunk ahead of its sound data, so it is
    // refused. A RIFF file needs a complete fmt chunk, and the blockAlign test also guards the
    // division below.
    if (!riff || facts.channels <= 0 || facts.rate <= 0 || blockAlign <= 0) return std::nullopt;
    // A block holds one sample for each channel, so 600 data bytes of 24-bit stereo, with a block
    // of 6, make 100 frames. A trailing partial block is dropped.
    facts.frames = int64_t(dataBytes / uint64_t(blockAlign));
    return facts;
}

// Channels count from 1. A mono file gets no suffix, a stereo file gets .L and .R, and a wider one
// gets the number, so channel 3 of 6 becomes ".3".
std::string channelSuffix(int channel, int channels) {
    if (channels == 1) return {};
    if (channels == 2) return channel == 1 ? ".L" : ".R";
    return "." + std::to_string(channel);
}

std::string lowered(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 0x7F would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The default type suits a bad value in the request. Handlers pass a specific type where a caller
// may need to tell the causes apart, such as a missing track or an unsupported command.
FakeSession::Outcome failure(const std::string& message,
                             CommandErrorType type = CommandErrorType::PT_InvalidParameter) {
    FakeSession::Outcome outcome;
    outcome.ok = false;
    outcome.errorType = type;
    outcome.error = message;
    return outcome;
}

FakeSession::Outcome success(json body = json::object()) {
    FakeSession::Outcome outcome;
    outcome.body = std::move(body);
    return outcome;
}

// Samples of a location object, in the clip-ID form or the older spot form.
std::optional<int64_t> locationSamples(const json& location) {
    // Only a start position counted in samples is accepted. Any other anchor or time unit gives
    // nullopt, which the handlers turn into a failure instead of guessing a position. A member of
    // the wrong JSON type throws out of value() and is caught in run.
    if (!location.is_object()) return std::nullopt;
    const std::string type = location.value("location_type", "");
    if (type != "SLType_Start" && type != "Start") return std::nullopt;
    std::string text;
    if (location.contains("location") && location["location"].is_object()) {
        const json& inner = location["location"];
        if (inner.value("time_type", "") != "TLType_Samples" || !inner.contains("location") ||
            !inner["location"].is_string()) {
            return std::nullopt;
        }
        text = inner["location"].get<std::string>();
    } else if (location.contains("location_value") && location["location_value"].is_string() &&
               location.value("location_options", "") == "Samples") {
        text = location["location_value"].get<std::string>();
    } else {
        return std::nullopt;
    }
    // Digits only, so a sign, a space or a decimal point is refused and a position is never
    // negative. At most 18 digits are allowed because every such number fits in int64_t, which
    // keeps stoll from throwing.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18) {
        return std::nullopt;
    }
    return std::stoll(text);
}

// Pads on the right and never shortens, so a longer clip name pushes its column wider instead of
// losing characters.
std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

// Absent members keep normal behaviour. An unknown placement throws, so that a misspelt script
// does not quietly run as a normal one.
FakeFaults FakeFaults::parse(const json& entry) {
    FakeFaults faults;
    const std::string placement = entry.value("placement", "normal");
    if (placement == "normal") {
        faults.placement = Placement::normal;
    } else if (placement == "none") {
        faults.placement = Placement::none;
    } else if (placement == "twice") {
        faults.placement = Placement::twice;
    } else if (placement == "split") {
        faults.placement = Placement::split;
    } else {
        throw std::runtime_error("unknown placement \"" + placement + "\"");
    }
    faults.extraClipIDs = entry.value("extra_clip_ids", 0);
    // The width and the track count stay unset unless the script names them, so createNewTracks
    // can tell an explicit count of 0 from no fault at all.
    if (entry.contains("track_width")) faults.trackWidth = entry["track_width"].get<int>();
    if (entry.contains("created_tracks")) faults.createdTracks = entry["created_tracks"].get<int>();
    faults.keepSelection = entry.value("keep_selection", false);
    return faults;
}

// A format that cannot be read counts as width 0, and place then refuses every clip for that
// track.
int FakeTrack::width() const { return formatWidth(format).value_or(0); }

// Accepts both prefixes whatever the session version is. The remainder is tried as a known word,
// then as an ambisonic order, then as speaker counts joined by underscores.
std::optional<int> formatWidth(const std::string& format) {
    std::string rest;
    if (format.rfind("TFormat_", 0) == 0) {
        rest = format.substr(8);
    } else if (format.rfind("TF_", 0) == 0) {
        rest = format.substr(3);
    } else {
        return std::nullopt;
    }
    static const std::map<std::string, int> named = {{"Mono", 1}, {"Stereo", 2}, {"LCR", 3}, {"Quad", 4}, {"LCRS", 4}};
    if (auto found = named.find(rest); found != named.end()) return found->second;
    // Order n ambisonics has (n + 1) squared channels, so "4thOrderAmbisonics" gives 25. The
    // position test makes sure that a digit and its two-letter ending can stand before the word.
    const auto order = rest.find("OrderAmbisonics");
    if (order != std::string::npos && order >= 3) {
        const int n = rest[0] - '0';
        if (n >= 1 && n <= 9) return (n + 1) * (n + 1);
        return std::nullopt;
    }
    int sum = 0;
    std::istringstream pieces(rest);
    std::string piece;
    int count = 0;
    // The parts are added up, so "7_1_4" gives 12. The three-digit limit keeps stoi in range, and
    // one bad or empty part rejects the whole name.
    while (std::getline(pieces, piece, '_')) {
        if (piece.empty() || piece.size() > 3 || piece.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        sum += std::stoi(piece);
        ++count;
    }
    return count > 0 && sum > 0 ? std::optional(sum) : std::nullopt;
}

// Gives one preferred name per width and is not a full inverse of formatWidth: LCRS reads as 4,
// but 4 is written as Quad. Widths missing from the table, such as 17, give nullopt, and import
// then falls back to mono tracks.
std::optional<std::string> formatForWidth(int width, const std::string& prefix) {
    static const std::map<int, std::string> words = {
        {1, "Mono"},    {2, "Stereo"},  {3, "LCR"},     {4, "Quad"},    {5, "5_0"},
        {6, "5_1"},     {7, "7_0"},     {8, "7_1"},     {9, "7_0_2"},   {10, "7_1_2"},
        {11, "7_0_4"},  {12, "7_1_4"},  {13, "7_0_6"},  {14, "7_1_6"},  {15, "9_0_6"},
        {16, "9_1_6"},  {25, "4thOrderAmbisonics"},     {36, "5thOrderAmbisonics"},
        {49, "6thOrderAmbisonics"},     {64, "7thOrderAmbisonics"}};
    auto found = words.find(width);
    if (found == words.end()) return std::nullopt;
    return prefix + found->second;
}

// IDs are tried across all tracks before any name, so a track whose name equals another track's ID
// cannot hide that track. The pointer refers into the tracks vector and does not outlive a change
// to it.
const FakeTrack* FakeSessionState::track(const std::string& idOrName) const {
    for (const auto& candidate : tracks) {
        if (candidate.id == idOrName) return &candidate;
    }
    for (const auto& candidate : tracks) {
        if (candidate.name == idOrName) return &candidate;
    }
    return nullptr;
}

// Returns a copy, and an unknown track looks the same as a track without clips. A caller that must
// tell them apart has to ask track first.
std::vector<FakePlacedClip> FakeSessionState::clipsOn(const std::string& idOrName) const {
    const FakeTrack* found = track(idOrName);
    return found ? found->clips : std::vector<FakePlacedClip>{};
}

// Writes the session state only. The version, the sample rate and the clips remembered for Spot
// belong to FakeSession and are not part of this snapshot.
json FakeSessionState::toJson() const {
    json root;
    root["tracks"] = json::array();
    for (const auto& t : tracks) {
        json clips = json::array();
        for (const auto& c : t.clips) {
            clips.push_back({{"clip_id", c.clipId}, {"name", c.name}, {"channel", c.channel}, {"start", c.start},
                             {"length", c.length}});
        }
        root["tracks"].push_back({{"id", t.id},
                                  {"name", t.name},
                                  {"format", t.format},
                                  {"selected", t.selected},
                                  {"id_compressed", t.idCompressed},
                                  {"clips", clips}});
    }
    root["clip_list"] = json::array();
    for (const auto& c : clipList) {
        root["clip_list"].push_back({{"id", c.id},
                                     {"name", c.name},
                                     {"file", c.file.string()},
                                     {"file_channel", c.fileChannel},
                                     {"length", c.length}});
    }
    root["in_time"] = inTime;
    root["out_time"] = outTime;
    root["audio_files"] = audioFilesFolder.string();
    root["deleted_track_ids"] = deletedTrackIDs;
    return root;
}

FakeSession::FakeSession(FakeSessionState initial, int32_t versionMajor, int32_t versionMinor, int32_t sampleRate,
                         std::string sessionName, std::string volumeName)
    : state_(std::move(initial)),
      versionMajor_(versionMajor),
      versionMinor_(versionMinor),
      sampleRate_(sampleRate),
      sessionName_(std::move(sessionName)),
      volumeName_(std::move(volumeName)) {}

bool FakeSession::atLeast(int major, int minor) const {
    return versionMajor_ > major || (versionMajor_ == major && versionMinor_ >= minor);
}

// Decides the spelling of formats that this class makes up itself. Tracks made by createNewTracks
// keep the prefix that the request used.
std::string FakeSession::trackFormatPrefix() const { return atLeast(2025, 6) ? "TFormat_" : "TF_"; }

// The counter moves on with every try, so an ID made here is not handed out again after its track
// is deleted. The lookup is needed because the initial state may already hold tracks with IDs of
// this shape.
std::string FakeSession::newTrackID() {
    while (true) {
        std::ostringstream id;
        id << "{00000000-f4ce-4000-8000-" << std::setw(12) << std::setfill('0') << nextTrack_++ << "}";
        if (!state_.track(id.str())) return id.str();
    }
}

// Pro Tools keeps track names unique by appending ".1", ".2", ... to a taken name.
std::string FakeSession::uniqueTrackName(const std::string& base) const {
    // Names are compared without regard to case, so with "vox" present a request for "Vox" gives
    // "Vox.1", and the next one "Vox.2".
    auto taken = [&](const std::string& name) {
        return std::any_of(state_.tracks.begin(), state_.tracks.end(),
                           [&](const FakeTrack& t) { return lowered(t.name) == lowered(name); });
    };
    if (!taken(base)) return base;
    for (int n = 1;; ++n) {
        std::string candidate = base + "." + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

// Matches the full or the compressed ID but never the name. Tracks without a compressed ID are
// kept out of that comparison, otherwise a request that lacks an ID would match the first of them.
// The pointer is valid only until tracks are inserted or erased.
FakeTrack* FakeSession::findTrack(const std::string& id) {
    for (auto& track : state_.tracks) {
        if (track.id == id || (!track.idCompressed.empty() && track.idCompressed == id)) return &track;
    }
    return nullptr;
}

FakeSession::Outcome FakeSession::importToClipList(const json& files, const std::string& operation,
                                                   std::vector<FakeClip>& added) {
    // Everything is checked and collected in local lists first, then the files are copied, and
    // only after that do the clips enter the session. A failure on any file therefore leaves the
    // clip list and the caller's added list as they were.
    if (!files.is_array() || files.empty()) return failure("file_list must name at least one file");
    if (operation != "AddAudio" && operation != "CopyAudio" && operation != "ConvertAudio") {
        return failure("unknown audio_operations \"" + operation + "\"");
    }
    json results = json::array();
    std::vector<FakeClip> clips;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> copies;
    for (const auto& entry : files) {
        if (!entry.is_string()) return failure("file_list entries must be paths");
        const std::filesystem::path source = entry.get<std::string>();
        std::error_code error;
        if (!std::filesystem::is_regular_file(source, error)) {
            return failure("File not found: " + source.string(), CommandErrorType::PT_FileNotFound);
        }
        const auto facts = readAudioFacts(source);
        if (!facts) return failure("Unsupported audio file: " + source.string(), CommandErrorType::OS_ReadError);
        std::filesystem::path target = source;
        if (operation != "AddAudio") {
            if (state_.audioFilesFolder.empty() || !std::filesystem::is_directory(state_.audioFilesFolder, error)) {
                return failure("The session has no Audio Files folder.", CommandErrorType::OS_NoLocationFound);
            }
            target = state_.audioFilesFolder / source.filename();
            // A name is taken if it is on disk or already planned for an earlier file of this
            // request, since nothing has been copied yet. Importing a/kick.wav and b/kick.wav into
            // an empty folder gives kick.wav and kick_01.wav. The number is put on the source stem
            // each time, so a third one becomes kick_02.wav and not kick_01_02.wav.
            for (int n = 1; std::filesystem::exists(target, error) ||
                            std::any_of(copies.begin(), copies.end(), [&](const auto& c) { return c.second == target; });
                 ++n) {
                char suffix[16];
                std::snprintf(suffix, sizeof suffix, "_%02d", n);
                target = state_.audioFilesFolder /
                         (source.stem().string() + suffix + source.extension().string());
            }
            copies.emplace_back(source, target);
        }
        // A converted file plays at the session rate; an added or copied one keeps its frames.
        int64_t length = facts->frames;
        // The file itself is still copied unchanged; only the clip length is scaled. 44100 frames
        // at 44100 Hz become 48000 in a 48000 Hz session.
        if (operation == "ConvertAudio" && facts->rate != sampleRate_) {
            length = int64_t(std::llround(double(facts->frames) * sampleRate_ / facts->rate));
        }
        json ids = json::array();
        // Each channel becomes its own clip with its own ID, named after the target, so a renamed
        // copy shows in the clip name. IDs used up by a request that later fails are skipped, not
        // reused.
        for (int channel = 1; channel <= facts->channels; ++channel) {
            FakeClip clip{"clip-" + std::to_string(nextClip_++),
                          target.stem().string() + channelSuffix(channel, facts->channels), target, channel, length};
            ids.push_back(clip.id);
            clips.push_back(clip);
        }
        results.push_back({{"original_input_path", source.string()},
                           {"destination_file_list", json::array({{{"file_path", target.string()},
                                                                   {"clip_id_list", ids}}})}});
    }
    for (const auto& [from, to] : copies) {
        std::error_code error;
        // With no overwrite option, a target that has appeared since the name was chosen makes the
        // copy fail instead of being replaced.
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error);
        if (error) return failure("Could not copy " + from.string() + ": " + error.message(), CommandErrorType::OS_WritePermissions);
    }
    state_.clipList.insert(state_.clipList.end(), clips.begin(), clips.end());
    added = clips;
    return success({{"file_list", results}});
}

// Shared by both spot commands. A scripted split changes nothing here, because the track already
// exists; it matters only where import makes the tracks.
FakeSession::Outcome FakeSession::place(FakeTrack& track, const std::vector<FakeClip>& clips, int64_t start,
                                        const FakeFaults& faults) {
    if (clips.empty()) return failure("No clips to place.", CommandErrorType::PT_NoClipsFound);
    // Checked before any fault applies, so clips that do not fit are refused even when the script
    // says to place nothing. Fewer clips than channels are accepted.
    if (int(clips.size()) > track.width()) {
        return failure("The clips do not fit the " + std::to_string(track.width()) + "-channel track " + track.name + ".",
                       CommandErrorType::PT_CannotBeDone);
    }
    // Reports success with nothing placed, which lets a caller be tested against a host whose
    // answer does not match the session.
    if (faults.placement == FakeFaults::Placement::none) return success();
    const int times = faults.placement == FakeFaults::Placement::twice ? 2 : 1;
    for (int round = 0; round < times; ++round) {
        for (std::size_t i = 0; i < clips.size(); ++i) {
            // The channel on the track comes from the position in the list, not from the clip's
            // channel in its file. The second clip lands on channel 2 even if it was channel 1 of
            // another file.
            track.clips.push_back(FakePlacedClip{clips[i].id, clips[i].name, int(i) + 1, start, clips[i].length});
        }
    }
    return success();
}

// Unlike Import, this does not touch lastClipListImport_, so its clips reach a track through
// SpotClipsByID and not through Spot.
FakeSession::Outcome FakeSession::importAudioToClipList(const json& request, const FakeFaults& faults) {
    if (!atLeast(2025, 6)) return failure("Unsupported command.", CommandErrorType::PT_UnsupportedCommand);
    const std::string operation = request.value("audio_operations", "");
    // The clip-ID import takes files in place or converts them; it has no plain copy.
    if (operation == "CopyAudio") return failure("CopyAudio is not accepted here.", CommandErrorType::PT_CopyOptionCopy);
    std::vector<FakeClip> added;
    Outcome outcome = importToClipList(request.value("file_list", json()), operation, added);
    if (outcome.ok && faults.extraClipIDs > 0) {
        // A successful import has at least one file, so these indexes exist. The phantom IDs
        // appear only in the reply and not in the clip list, so spotting one fails as an unknown
        // clip.
        auto& ids = outcome.body["file_list"][0]["destination_file_list"][0]["clip_id_list"];
        for (int i = 0; i < faults.extraClipIDs; ++i) ids.push_back("phantom-clip-" + std::to_string(nextClip_++));
    }
    return outcome;
}

// All clips are looked up before place runs, so one unknown ID leaves the track untouched. The
// order of src_clips decides the channels, and an ID listed twice takes two of them.
FakeSession::Outcome FakeSession::spotClipsByID(const json& request, const FakeFaults& faults) {
    if (!atLeast(2025, 6)) return failure("Unsupported command.", CommandErrorType::PT_UnsupportedCommand);
    FakeTrack* track = findTrack(request.value("dst_track_id", ""));
    if (!track) return failure("No track with that ID.", CommandErrorType::PT_NoTrackFound);
    const auto start = locationSamples(request.value("dst_location_data", json()));
    if (!start) return failure("Unreadable dst_location_data.");
    std::vector<FakeClip> clips;
    for (const auto& id : request.value("src_clips", json::array())) {
        auto found = std::find_if(state_.clipList.begin(), state_.clipList.end(),
                                  [&](const FakeClip& c) { return id.is_string() && c.id == id.get<std::string>(); });
        if (found == state_.clipList.end()) {
            return failure("No clip with ID " + id.dump() + ".", CommandErrorType::PT_NoClipsFound);
        }
        clips.push_back(*found);
    }
    return place(*track, clips, *start, faults);
}

FakeSession::Outcome FakeSession::import(const json& request, const FakeFaults& faults) {
    if (request.value("import_type", "") != "Audio") return failure("Only audio imports are modelled.");
    const json data = request.value("audio_data", json::object());
    const std::string destination = data.value("audio_destination", "");
    const std::string location = data.value("audio_location", "");
    if (destination == "MD_ClipList") {
        std::vector<FakeClip> added;
        Outcome outcome = importToClipList(data.value("file_list", json()), data.value("audio_operations", ""), added);
        // Remembered only after success, so a failed import leaves the earlier clips for Spot. An
        // import to new tracks does not change them either.
        if (outcome.ok) lastClipListImport_ = added;
        return outcome;
    }
    if (destination != "MD_NewTrack") return failure("unknown audio_destination \"" + destination + "\"");
    // Session start is sample 0. The location is settled before the import, so an unreadable one
    // adds no clips and copies no files.
    int64_t start = 0;
    if (location == "ML_Spot") {
        const auto at = locationSamples(data.value("location_data", json()));
        if (!at) return failure("Unreadable location_data.");
        start = *at;
    } else if (location != "ML_SessionStart") {
        return failure("unknown audio_location \"" + location + "\"");
    }
    std::vector<FakeClip> added;
    Outcome outcome = importToClipList(data.value("file_list", json()), data.value("audio_operations", ""), added);
    // With placement none the clips are already in the clip list and the reply reports success,
    // but no track is made.
    if (!outcome.ok || faults.placement == FakeFaults::Placement::none) return outcome;
    // One track per file; a width without a native format, or a scripted split, gives one mono track per channel.
    std::map<std::filesystem::path, std::vector<FakeClip>> byFile;
    // The map sorts by path, so this list keeps the order of the request, and the new tracks
    // follow it.
    std::vector<std::filesystem::path> order;
    for (const auto& clip : added) {
        if (!byFile.count(clip.file)) order.push_back(clip.file);
        byFile[clip.file].push_back(clip);
    }
    for (const auto& file : order) {
        const auto& clips = byFile[file];
        const auto format = formatForWidth(int(clips.size()), trackFormatPrefix());
        std::vector<std::vector<FakeClip>> groups;
        if (!format || faults.placement == FakeFaults::Placement::split) {
            for (const auto& clip : clips) groups.push_back({clip});
        } else {
            groups.push_back(clips);
        }
        for (const auto& group : groups) {
            FakeTrack track;
            track.id = newTrackID();
            // A track split off from a wider file takes its clip's name, such as "drums.L", so
            // that the parts can be told apart. A whole file gives its track the plain stem.
            track.name = uniqueTrackName(group.size() == 1 && clips.size() > 1 ? group[0].name : file.stem().string());
            // The optional always holds a value here: a group is either a single clip, which is
            // Mono, or the whole file, whose width was found in the table above.
            track.format = *formatForWidth(int(group.size()), trackFormatPrefix());
            for (std::size_t i = 0; i < group.size(); ++i) {
                track.clips.push_back(FakePlacedClip{group[i].id, group[i].name, int(i) + 1, start, group[i].length});
                if (faults.placement == FakeFaults::Placement::twice) track.clips.push_back(track.clips.back());
            }
            state_.tracks.push_back(std::move(track));
        }
    }
    return outcome;
}

FakeSession::Outcome FakeSession::spot(const json& request, const FakeFaults& faults) {
    const auto start = locationSamples(request.value("location_data", json()));
    if (!start) return failure("Unreadable location_data.");
    if (lastClipListImport_.empty()) return failure("No clip is selected in the Clip List.", CommandErrorType::PT_NoClipsFound);
    // The pointers stay valid through the loop below because place adds clips to a track but never
    // adds or removes tracks.
    std::vector<FakeTrack*> targets;
    for (auto& track : state_.tracks) {
        if (track.selected) targets.push_back(&track);
    }
    if (targets.empty()) return failure("No track is selected.", CommandErrorType::PT_NoSelection);
    // Like the host, a spot lands on every selected track.
    for (FakeTrack* track : targets) {
        Outcome outcome = place(*track, lastClipListImport_, *start, faults);
        // Tracks are served in session order and the first refusal ends the command. Tracks before
        // it keep the clips they were given.
        if (!outcome.ok) return outcome;
    }
    return success();
}

FakeSession::Outcome FakeSession::createNewTracks(const json& request, const FakeFaults& faults) {
    const std::string format = request.value("track_format", "");
    const auto width = formatWidth(format);
    if (!width) return failure("Unknown track_format \"" + format + "\".");
    if (request.value("track_type", "TT_Audio") != "TT_Audio") return failure("Only audio tracks are modelled.");
    // Every check from here to the insertion point runs before the selection is cleared, so a
    // refused request changes nothing.
    const json countValue = request.value("number_of_tracks", json(1));
    if (!countValue.is_number_integer() || countValue.get<int>() < 1) return failure("number_of_tracks must be positive.");
    const std::string name = request.value("track_name", "");
    if (name.empty()) return failure("track_name must not be empty.");
    const std::string point = request.value("insertion_point_position", "TIPoint_Last");
    std::size_t at = state_.tracks.size();
    if (point == "TIPoint_After" || point == "TIPoint_Before") {
        const std::string anchor = request.value("insertion_point_track_name", "");
        auto found = std::find_if(state_.tracks.begin(), state_.tracks.end(),
                                  [&](const FakeTrack& t) { return t.name == anchor; });
        if (found == state_.tracks.end()) {
            return failure("No track named \"" + anchor + "\" to insert at.", CommandErrorType::PT_NoTrackFound);
        }
        // An index is kept rather than an iterator, because each insert below may move the
        // vector's storage.
        at = std::size_t(found - state_.tracks.begin()) + (point == "TIPoint_After" ? 1 : 0);
    } else if (point == "TIPoint_First") {
        at = 0;
    } else if (point != "TIPoint_Last" && point != "TIPoint_Unknown") {
        return failure("unknown insertion_point_position \"" + point + "\"");
    }
    std::string madeFormat = format;
    if (faults.trackWidth) {
        const std::string prefix = format.rfind("TFormat_", 0) == 0 ? "TFormat_" : "TF_";
        // The scripted width replaces the requested one but keeps the request's prefix. A width
        // without a format name falls back to the requested format, and the reply does not mention
        // the difference.
        madeFormat = formatForWidth(*faults.trackWidth, prefix).value_or(format);
    }
    const int count = faults.createdTracks.value_or(countValue.get<int>());
    json ids = json::array();
    // The new tracks end up as the only selected ones, so a Spot that follows lands on them and
    // nowhere else.
    for (auto& track : state_.tracks) track.selected = false;
    for (int i = 0; i < count; ++i) {
        FakeTrack track;
        track.id = newTrackID();
        track.name = uniqueTrackName(name);
        track.format = madeFormat;
        track.selected = true;
        ids.push_back(track.id);
        // Adding i keeps the new tracks in the order they were made. Two tracks named X inserted
        // after A in the list A, B give A, X, X.1, B.
        state_.tracks.insert(state_.tracks.begin() + std::ptrdiff_t(at + std::size_t(i)), std::move(track));
    }
    // Reports the tracks really made, so a scripted count shows up in the reply and not the number
    // requested.
    return success({{"number_of_tracks_created", count}, {"created_track_ids", ids}});
}

FakeSession::Outcome FakeSession::deleteTracks(const json& request) {
    if (!atLeast(2025, 9)) return failure("Unsupported command.", CommandErrorType::PT_UnsupportedCommand);
    const json ids = request.value("track_ids", json::array());
    if (!ids.is_array() || ids.empty()) return failure("track_ids must name at least one track.");
    std::set<std::string> doomed;
    for (const auto& id : ids) {
        if (!id.is_string() || !findTrack(id.get<std::string>())) {
            return failure("No track with ID " + id.dump() + ".", CommandErrorType::PT_NoTrackFound);
        }
        // The track's own ID is stored because the request may have used the compressed form. The
        // set also merges a track named twice, so it is deleted and recorded once.
        doomed.insert(findTrack(id.get<std::string>())->id);
    }
    // Runs only after every ID has been found, so one unknown ID deletes nothing. Deleted IDs are
    // recorded in track order, not in request order.
    std::erase_if(state_.tracks, [&](const FakeTrack& t) {
        if (!doomed.count(t.id)) return false;
        state_.deletedTrackIDs.push_back(t.id);
        return true;
    });
    return success();
}

FakeSession::Outcome FakeSession::selectTracksByName(const json& request, const FakeFaults& faults) {
    const json names = request.value("track_names", json::array());
    if (!names.is_array()) return failure("track_names must be a list.");
    // All names must exist before any selection changes. Matching is exact and covers every track
    // with that name, and an empty list in replace mode clears the selection.
    std::set<std::string> wanted;
    for (const auto& name : names) {
        if (!name.is_string() || !std::any_of(state_.tracks.begin(), state_.tracks.end(),
                                              [&](const FakeTrack& t) { return t.name == name.get<std::string>(); })) {
            return failure("No track named " + name.dump() + ".", CommandErrorType::PT_NoTrackFound);
        }
        wanted.insert(name.get<std::string>());
    }
    const std::string mode = request.value("selection_mode", "SM_Replace");
    if (mode != "SM_Replace" && mode != "SM_Add" && mode != "SM_Subtract") {
        return failure("unknown selection_mode \"" + mode + "\"");
    }
    for (auto& track : state_.tracks) {
        const bool named = wanted.count(track.name) > 0;
        if (mode == "SM_Subtract") {
            if (named) track.selected = false;
        } else if (named) {
            track.selected = true;
        } else if (mode == "SM_Replace" && !faults.keepSelection) {
            // With keepSelection set, a replace leaves the other tracks selected and so works like
            // an add, while still reporting success.
            track.selected = false;
        }
    }
    return success();
}

FakeSession::Outcome FakeSession::setTimelineSelection(const json& request) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!request.contains(key)) return std::nullopt;
        return request[key].is_string() ? std::optional(request[key].get<std::string>()) : std::nullopt;
    };
    const auto in = text("in_time");
    const auto out = text("out_time");
    // Either time may be given alone, and the other then keeps its value. A time that is present
    // but not text is refused even if its partner is good. The text is stored as given, without
    // being parsed.
    if ((request.contains("in_time") && !in) || (request.contains("out_time") && !out) || (!in && !out)) {
        return failure("in_time and out_time must be text.");
    }
    if (in) state_.inTime = *in;
    if (out) state_.outTime = *out;
    return success();
}

FakeSession::Outcome FakeSession::exportSessionInfoAsText(const json& request) const {
    if (request.value("output_type", "ESI_String") != "ESI_String") return failure("Only ESI_String is modelled.");
    const bool files = request.value("include_file_list", false);
    const bool clips = request.value("include_clip_list", false);
    const bool edls = request.value("include_track_edls", false);
    // Limits only the track listing. The counts in the header still cover all tracks and the whole
    // clip list.
    const bool selectedOnly = request.value("track_list_type", "AllTracks") == "SelectedTracksOnly";
    std::ostringstream text;
    text << "SESSION NAME:\t" << sessionName_ << "\n"
         << "SAMPLE RATE:\t" << sampleRate_ << ".000000\n"
         << "BIT DEPTH:\t24-bit\n"
         << "SESSION START TIMECODE:\t00:00:00:00\n"
         << "TIMECODE FORMAT:\t25 Frame\n"
         << "# OF AUDIO TRACKS:\t" << state_.tracks.size() << "\n"
         << "# OF AUDIO CLIPS:\t" << state_.clipList.size() << "\n\n";
    if (files) {
        text << "O N L I N E  F I L E S  I N  S E S S I O N\nFilename\tLocation\n";
        std::set<std::filesystem::path> listed;
        for (const auto& clip : state_.clipList) {
            // A file has one clip per channel in the clip list, so the set keeps it to a single
            // line here.
            if (!listed.insert(clip.file).second) continue;
            std::string location = volumeName_ + ":";
            // Builds a colon-separated folder path that starts with the volume name and leaves out
            // the root. With the volume Disk, /Audio/Takes/kick.wav gives "Disk:Audio:Takes:".
            for (const auto& part : clip.file.parent_path().relative_path()) location += part.string() + ":";
            text << clip.file.filename().string() << "\t" << location << "\n";
        }
        text << "\nO F F L I N E  F I L E S  I N  S E S S I O N\nFilename\tLocation\n\n";
    }
    if (clips) {
        text << "O N L I N E  C L I P S  I N  S E S S I O N\nCLIP NAME\tSource File\n";
        for (const auto& clip : state_.clipList) text << clip.name << "\t" << clip.file.filename().string() << "\n";
        text << "\n";
    }
    if (edls) {
        text << "T R A C K  L I S T I N G\n";
        for (const auto& track : state_.tracks) {
            if (selectedOnly && !track.selected) continue;
            text << "TRACK NAME:\t" << track.name << "\nCOMMENTS:\t\nUSER DELAY:\t0 Samples\nSTATE: \n";
            text << "CHANNEL \tEVENT   \tCLIP NAME                     \tSTART TIME    \tEND TIME      \tDURATION      "
                    "\tSTATE\n";
            std::vector<FakePlacedClip> rows = track.clips;
            // Rows go by channel and then by start. The sort is stable, so clips at the same place
            // on a channel, as the twice fault makes them, stay in the order they were added.
            std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
                return a.channel != b.channel ? a.channel < b.channel : a.start < b.start;
            });
            // Events are numbered from 1 within each channel, which is why the rows have to be
            // sorted before the count begins.
            std::map<int, int> events;
            for (const auto& row : rows) {
                // Channel, event and name are padded as the host pads them; readers trim those three only.
                text << padded(std::to_string(row.channel), 8) << "\t" << padded(std::to_string(++events[row.channel]), 8)
                     << "\t" << padded(row.name, 30) << "\t" << row.start << "\t" << row.start + row.length << "\t"
                     << row.length << "\tUnmuted\n";
            }
            text << "\n\n";
        }
    }
    return success({{"session_info", text.str()}});
}

json FakeSession::trackList(const json& request) const {
    std::string filter = "All";
    bool inverted = false;
    int64_t limit = 0;
    int64_t offset = 0;
    if (request.is_object()) {
        auto filters = request.value("track_filter_list", json::array());
        if (filters.is_array() && !filters.empty() && filters[0].is_object()) {
            filter = filters[0].value("filter", "All");
            inverted = filters[0].value("is_inverted", false);
        }
        auto page = request.value("pagination_request", json::object());
        if (page.is_object()) {
            limit = page.value("limit", int64_t{0});
            offset = page.value("offset", int64_t{0});
        }
    }
    json rows = json::array();
    int64_t total = 0;
    for (std::size_t i = 0; i < state_.tracks.size(); ++i) {
        const FakeTrack& track = state_.tracks[i];
        // Any filter other than "Selected" matches every track, so inverting such a filter gives
        // an empty list.
        bool matches = filter != "Selected" || track.selected;
        if (matches == inverted) continue;
        // Total keeps counting past the page, so the caller learns the full number of matches.
        // With 5 matches, offset 2 and limit 2, the rows hold the third and fourth, and total is
        // 5. A limit of 0 or less means no limit.
        if (total >= offset && (limit <= 0 || static_cast<int64_t>(rows.size()) < limit)) {
            rows.push_back({{"id", track.id},
                            {"name", track.name},
                            {"id_compressed", track.idCompressed},
                            {"format", track.format},
                            {"index", static_cast<int64_t>(i) + 1}});
        }
        ++total;
    }
    return {{"track_list", rows}, {"pagination_response", {{"total", total}, {"offset", offset}, {"limit", limit}}}};
}

std::optional<FakeSession::Outcome> FakeSession::run(const std::string& command, const std::string& requestJson,
                                                     const FakeFaults& faults) {
    // This set has to agree with the branches in dispatch, whose last line answers every name that
    // is left. A command added here without a branch there would be answered with the text export.
    static const std::set<std::string> modelled = {
        "GetTrackList", "GetTimelineSelection", "SetTimelineSelection", "ImportAudioToClipList", "SpotClipsByID",
        "Import", "Spot", "CreateNewTracks", "DeleteTracks", "SelectTracksByName", "ExportSessionInfoAsText"};
    // An empty optional means that the command is not modelled at all, which is different from a
    // failed Outcome for a modelled command.
    if (!modelled.count(command)) return std::nullopt;
    // Parsing with exceptions off gives a discarded value for bad JSON, which is not an object and
    // fails the next test. An empty request counts as an object without members.
    json request = json::parse(requestJson.empty() ? "{}" : requestJson, nullptr, false);
    if (!request.is_object()) return failure("The request is not a JSON object.");
    try {
        return dispatch(command, request, faults);
    } catch (const json::exception& error) {
        // A member of the wrong type; the host refuses the request and changes nothing it had not yet.
        return failure(std::string("Malformed request: ") + error.what());
    }
}

FakeSession::Outcome FakeSession::dispatch(const std::string& command, const json& request, const FakeFaults& faults) {
    if (command == "GetTrackList") return success(trackList(request));
    if (command == "GetTimelineSelection") return success({{"in_time", state_.inTime}, {"out_time", state_.outTime}});
    if (command == "SetTimelineSelection") return setTimelineSelection(request);
    if (command == "ImportAudioToClipList") return importAudioToClipList(request, faults);
    if (command == "SpotClipsByID") return spotClipsByID(request, faults);
    if (command == "Import") return import(request, faults);
    if (command == "Spot") return spot(request, faults);
    if (command == "CreateNewTracks") return createNewTracks(request, faults);
    if (command == "DeleteTracks") return deleteTracks(request);
    if (command == "SelectTracksByName") return selectTracksByName(request, faults);
    return exportSessionInfoAsText(request);
}

}  // namespace lumeret::fakehost
