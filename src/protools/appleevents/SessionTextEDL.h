#pragma once

// What the session text export says about the clips carrying one Apple Event spot's marker.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumeret {

// One EDL row carrying the marker.
struct SessionTextEDLRow {
    QString track;  // the header after "TRACK NAME:" and the tab, untrimmed
    int channel = 1;
    QString clip;
    int64_t start = 0;
    int64_t end = 0;

    bool operator==(const SessionTextEDLRow&) const = default;
};

struct SessionTextEDLReport {
    std::vector<SessionTextEDLRow> rows;
    QStringList trackHeaders;
    bool hasMalformedRow = false;

    // The headers equal to the track name, or the name followed by " (" and ending in ")".
    QStringList targetHeaders(const QString& trackName) const;
};

// The verdict on one Apple Event spot.
enum class SessionTextPlacementResult { verified, absent, ambiguous };
QString text(SessionTextPlacementResult result);

// One sent Apple Event spot, as the group verification checks it later.
struct LegacySpotReceipt {
    QString marker;
    QString trackID;
    QString trackName;
    int64_t start = 0;
    int64_t duration = 0;
    int channels = 0;
    std::filesystem::path mediaURL;
    int32_t osStatus = 0;
};

}  // namespace lumeret
