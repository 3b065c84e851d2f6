#pragma once

// The Pro Tools link's Apple Events route for hosts before 2025.6: host choice and permission, the
// timeline selection, the pre-send state check, clip-name markers, the session text reader and the
// placement verification. Static members only; the PTSL commands go through PTSLService::run.

#include "platform/appleevents/AppleEvents.h"
#include "protools/PTSLModel.h"
#include "protools/appleevents/SessionTextEDL.h"

#include <nlohmann/json.hpp>

#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace lumeret {

class PTSLAppleEvents {
public:
    using Executable = std::filesystem::path;

    // ---- host selection and permission
    static constexpr std::chrono::milliseconds permissionWait{45000};
    static std::optional<AppleEvents::RunningHost> legacyAppleEventApp(const PTSLSpotContext& context);
    // Major and minor of a bundle's short version text ("24.10.1" gives 2024, 10); nothing without two numbers.
    static std::optional<std::pair<int, int>> bundleVersion(const QString& text);
    static bool legacyPathNeedsPrivateCopy(const PTSLSpotContext& context, bool legacyAppleEventAppAvailable,
                                           std::optional<int> channelCount);
    static void authorizeLegacyAppleEvent(const AppleEvents::RunningHost& app,
                                          std::chrono::milliseconds wait = permissionWait);
    static void activateLegacyHost(const AppleEvents::RunningHost& app);

    // ---- timeline selection
    struct FillPlacement {
        int64_t duration = 0;
        bool collapseSelection = false;
        bool operator==(const FillPlacement&) const = default;
    };
    // One read-back of a collapse: attempt from 1, whether start and end equal the target.
    using CollapseObserver = std::function<void(int attempt, bool startMatches, bool endMatches)>;
    static std::optional<std::pair<QString, QString>> selectionRange(const QString& sessionID, const Executable& executable);
    static void collapseLegacySelection(const QString& target, const QString& sessionID, const Executable& executable,
                                        const CollapseObserver& observer = {});
    static nlohmann::json legacyInsertionPointRequest(const QString& mainCounterStart);
    static FillPlacement legacyFillPlacement(int32_t frameCount, int64_t selectedStart, const QString& selectedEnd);
    static QString convertedTimelineLocation(int64_t samples, const QString& to, const QString& sessionID,
                                             const Executable& executable);

    // ---- pre-send state check
    static QByteArray finalStateBatch();
    static QString verifyLegacySendStateInBatch(const PTSLSpotContext& context, const PTSLTrackIdentity& track,
                                                const QString& name, double sampleRate, const Executable& executable);
    static std::optional<QString> legacySendStateOut(const QString& output, const QString& sessionName, double sampleRate,
                                                     const PTSLTrackIdentity& track, std::optional<int> trackWidth,
                                                     const QString& cursor);
    static bool legacySendStateTrackListMatches(const QString& output, const PTSLTrackIdentity& track);
    static bool isSoleSelectedTrack(const PTSLTrackIdentity& track, const QString& sessionID, const Executable& executable);
    static void verifyLegacySession(const PTSLSpotContext& context, const std::filesystem::path& directory,
                                    const QString& name, double sampleRate, const Executable& executable);

    // ---- clip-name markers
    // Reserves the next counter number (from 1) for a session key and source name; throws on failure.
    using CounterReservation = std::function<int(const QString& sessionKey, const QString& sourceName)>;
    static QString legacyAppleEventNumericMarker(const std::filesystem::path& file, const QString& code);
    static QString reserveLegacyNumericMarker(const std::filesystem::path& file, const QString& sessionKey,
                                              const CounterReservation& reserve);
    static QString legacyAppleEventMarker(const std::filesystem::path& file, const QString& sessionReport);
    static QSet<QString> usedClipNames(const QString& sessionReport);

    // ---- session text
    static double legacyEDLTimeout(std::optional<int> trackCount);
    static nlohmann::json legacyEDLRequest(bool includeFileList, bool includeClipList, bool includeTrackEDLs);
    static QString legacyAppleEventEDL(const QString& sessionID, const Executable& executable, bool includeFileList,
                                       bool includeClipList, bool includeTrackEDLs, std::optional<int> trackCount);
    static std::optional<QString> legacyEDLSection(const QString& text, const QString& trackName);
    static QString normalizedEDLName(const QString& name);
    static bool clipMatchesEDLName(const QString& clip, const QString& expected);
    static bool edlTimeMatches(const QString& a, const QString& b);
    static std::map<int, int> legacyClipCounts(const QString& text, const QString& trackName, const QString& expectedName,
                                               int64_t expectedStart, std::optional<int64_t> expectedDuration,
                                               const std::optional<std::pair<QString, QString>>& expectedLocations,
                                               std::optional<int> channelCount);
    static bool splitNewTrackEDLVerified(const QString& text, const QStringList& trackNames, const QString& fileStem,
                                         int64_t start, int64_t duration,
                                         const std::optional<std::pair<QString, QString>>& expectedLocations);
    static LegacySpotEDLReport legacyAppleEventRows(const QString& text, const QString& marker,
                                                     const QStringList& excludingMarkers);
    // The volume name of the file system holding a path; empty when it has none.
    using VolumeNameReader = std::function<QString(const std::filesystem::path&)>;
    static QString fileSystemVolumeName(const std::filesystem::path& path);
    static bool legacyMediaReferencePresent(const QString& text, const std::filesystem::path& mediaURL,
                                            const VolumeNameReader& volumeName = fileSystemVolumeName);

    // ---- placement verification
    static constexpr std::chrono::milliseconds groupRetryPause{150};
    // The verdict texts in receipt order, whether custom-folder media were found, the attempt from 1.
    using GroupObserver = std::function<void(const QStringList& states, bool mediaVerified, int attempt)>;
    static LegacySpotPlacementResult legacyAppleEventPlacement(const std::optional<QString>& before, const QString& after,
                                                                const QString& trackName, const QString& marker,
                                                                int64_t expectedStart, int64_t expectedDuration,
                                                                int channels, bool requiresBaseline,
                                                                const QStringList& excludingMarkers);
    static void verifyLegacySpotGroupSync(const std::vector<LegacySpotReceipt>& receipts, const PTSLSpotContext& context,
                                          const GroupObserver& observer, const Executable& executable,
                                          std::chrono::milliseconds retryPause = groupRetryPause,
                                          const VolumeNameReader& volumeName = fileSystemVolumeName);

    // ---- shared
    // The argument list of one command: name, session header, the body as compact JSON.
    static QStringList commandArguments(const QString& command, const QString& sessionID, const nlohmann::json& body);
    // Decimal 64-bit integer with an optional sign; nothing on overflow or any other character.
    static std::optional<int64_t> decimalInteger(const QString& text);
};

}  // namespace lumeret
