#pragma once

#include "protools/PTSLSpotDestination.h"
#include "spot/legacy/LegacySpotMethod.h"
#include "spot/session/SpotSessionMediaDirectory.h"

#include <QString>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace lumeret {

// "current_track" / "new_track"; exact text only.
QString rawValue(PTSLSpotDestination destination);
std::optional<PTSLSpotDestination> spotDestinationFromRaw(const QString& raw);

struct PTSLSelectedTrack {
    QString id;
    std::optional<QString> name;
    std::optional<int> channelCount;
    std::optional<int> index;

    bool operator==(const PTSLSelectedTrack&) const = default;
};

struct PTSLTrackIdentity {
    QString id;
    QString name;
    std::optional<QString> compressedID;
    std::optional<int> channelCount;

    bool operator==(const PTSLTrackIdentity&) const = default;
};

// Hashes over every field in order; an absent optional adds a 0 marker, a present one 1 and its value.
std::size_t qHash(const PTSLSelectedTrack& track, std::size_t seed = 0);
std::size_t qHash(const PTSLTrackIdentity& track, std::size_t seed = 0);

// The track after which the next new track of one spot goes; shared by every copy of a context.
class PTSLInsertionAnchorChain {
public:
    explicit PTSLInsertionAnchorChain(std::optional<PTSLSelectedTrack> value = std::nullopt)
        : value_(std::move(value)) {}
    void advance(const PTSLSelectedTrack& track);
    std::optional<PTSLSelectedTrack> current() const;

private:
    mutable std::mutex lock_;
    std::optional<PTSLSelectedTrack> value_;
};

// The state of the open session captured just before a spot.
struct PTSLSpotContext {
    PTSLSpotDestination destination = PTSLSpotDestination::currentTrack;
    QString sessionID;
    QString samplePosition;
    std::optional<QString> selectionEnd;
    std::optional<QString> selectedTrackID;
    int hostMajorVersion = 0;
    int hostMinorVersion = 0;
    std::optional<QString> sessionName;
    std::optional<std::filesystem::path> sessionAudioFilesDirectory;
    std::optional<double> sessionSampleRate;
    std::optional<int> selectedTrackChannelCount;
    std::vector<PTSLSelectedTrack> selectedTracks;
    std::optional<PTSLSelectedTrack> capturedInsertionAnchor;
    int insertionAnchorSelectionCount = 0;
    std::shared_ptr<PTSLInsertionAnchorChain> insertionAnchorChain = std::make_shared<PTSLInsertionAnchorChain>();
    LegacySpotMethod legacySpotMethod = LegacySpotMethod::ptsl;
    std::optional<QString> diagnosticOperationID;
    QString sessionDirectorySource = QStringLiteral("not_required");
    double sessionDirectoryDurationMs = 0;
    // The background re-check of a remembered folder; the spot engine joins it.
    std::shared_ptr<SpotSessionMediaDirectory::Verification> sessionDirectoryVerification;
    bool sessionDirectoryResolutionAttempted = false;

    PTSLSpotContext withSessionAudioFilesDirectory(std::optional<std::filesystem::path> directory) const;
    PTSLSpotContext targeting(const QString& trackID, std::optional<int> channelCount,
                              std::optional<QString> trackName) const;

    bool isBefore2025_6() const;
    bool usesLegacyAppleEvents() const;
    bool usesLegacyNewTrackAppleEvents() const;
    bool supportsRelativeNewTrackInsertion() const;
    QString hostVersionDescription() const;
};

}  // namespace lumeret
