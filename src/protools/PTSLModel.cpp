/*
 * Converts spot destinations to and from text, hashes track values, and answers questions about a
 * spot context from its host version, destination and legacy method. Calls that change a context
 * build a copy and leave the original as it was. The anchor chain takes its lock for both reading
 * and writing, because several contexts can hold the same chain.
 */
#include "protools/PTSLModel.h"

#include <QHashFunctions>

namespace lumeret {

QString rawValue(PTSLSpotDestination destination) {
    return destination == PTSLSpotDestination::newTrack ? QStringLiteral("new_track") : QStringLiteral("current_track");
}

std::optional<PTSLSpotDestination> spotDestinationFromRaw(const QString& raw) {
    if (raw == QLatin1String("current_track")) return PTSLSpotDestination::currentTrack;
    if (raw == QLatin1String("new_track")) return PTSLSpotDestination::newTrack;
    return std::nullopt;
}

namespace {

template <typename T>
std::size_t combineOptional(std::size_t seed, const std::optional<T>& value) {
    // The marker keeps an absent channel count from feeding the hash the same input as a present
    // count of 0.
    if (!value) return qHashMulti(seed, 0);
    return qHashMulti(seed, 1, *value);
}

}  // namespace

std::size_t qHash(const PTSLSelectedTrack& track, std::size_t seed) {
    seed = qHashMulti(seed, track.id);
    seed = combineOptional(seed, track.name);
    seed = combineOptional(seed, track.channelCount);
    return combineOptional(seed, track.index);
}

std::size_t qHash(const PTSLTrackIdentity& track, std::size_t seed) {
    seed = qHashMulti(seed, track.id, track.name);
    seed = combineOptional(seed, track.compressedID);
    return combineOptional(seed, track.channelCount);
}

void PTSLInsertionAnchorChain::advance(const PTSLSelectedTrack& track) {
    std::lock_guard guard(lock_);
    value_ = track;
}

// Returns a copy made under the lock, so a later advance can't change what the caller holds.
std::optional<PTSLSelectedTrack> PTSLInsertionAnchorChain::current() const {
    std::lock_guard guard(lock_);
    return value_;
}

PTSLSpotContext PTSLSpotContext::withSessionAudioFilesDirectory(std::optional<std::filesystem::path> directory) const {
    PTSLSpotContext copy = *this;
    copy.sessionAudioFilesDirectory = std::move(directory);
    return copy;
}

PTSLSpotContext PTSLSpotContext::targeting(const QString& trackID, std::optional<int> channelCount,
                                           std::optional<QString> trackName) const {
    PTSLSpotContext copy = *this;
    // Without a name the track list stays as it is. With one, the track is appended only if its ID
    // isn't listed yet, so an existing entry keeps its old name and channel count.
    if (trackName) {
        bool present = false;
        for (const auto& track : copy.selectedTracks) present = present || track.id == trackID;
        if (!present) copy.selectedTracks.push_back({trackID, trackName, channelCount, std::nullopt});
    }
    copy.selectedTrackID = trackID;
    copy.selectedTrackChannelCount = channelCount;
    return copy;
}

bool PTSLSpotContext::isBefore2025_6() const {
    // 2025.5 is before, 2025.6 is not. The default version 0.0 also counts as before.
    return hostMajorVersion < 2025 || (hostMajorVersion == 2025 && hostMinorVersion <= 5);
}

bool PTSLSpotContext::usesLegacyAppleEvents() const {
    return destination == PTSLSpotDestination::currentTrack && isBefore2025_6() &&
           legacySpotMethod == LegacySpotMethod::appleEvents;
}

bool PTSLSpotContext::usesLegacyNewTrackAppleEvents() const {
    return destination == PTSLSpotDestination::newTrack && isBefore2025_6() &&
           legacySpotMethod == LegacySpotMethod::appleEvents;
}

bool PTSLSpotContext::supportsRelativeNewTrackInsertion() const {
    // 2024.6 and 2025.0 pass, 2024.3 and 2023.12 don't; majors 4 and 5 pass with any minor.
    return hostMajorVersion == 4 || hostMajorVersion == 5 || hostMajorVersion >= 2025 ||
           (hostMajorVersion == 2024 && hostMinorVersion >= 6);
}

QString PTSLSpotContext::hostVersionDescription() const {
    return QString::number(hostMajorVersion) + QLatin1Char('.') + QString::number(hostMinorVersion);
}

}  // namespace lumeret
