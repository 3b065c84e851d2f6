#pragma once

// What the session text export says about the clips carrying one Apple Event spot's marker.

#include "spot/legacy/LegacySpotEDLReport.h"
#include "spot/legacy/LegacySpotPlacement.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lumeret {

QString text(LegacySpotPlacementResult result);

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
