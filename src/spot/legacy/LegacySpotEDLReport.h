#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace lumeret {

// One clip row of the session's text export.
struct LegacySpotEDLRow {
    QString track;  // the track header the row stands under
    int channel = 0;
    QString clip;
    int64_t start = 0;  // samples
    int64_t end = 0;    // samples

    bool operator==(const LegacySpotEDLRow&) const = default;
};

// What the session-text reader extracts from one export.
struct LegacySpotEDLReport {
    std::vector<LegacySpotEDLRow> rows;  // rows of interest, in file order
    QStringList trackHeaders;            // every "TRACK NAME:" header, in file order, repeats kept
    // A row of interest could not be read completely; such a report cannot verify a placement.
    bool hasUnreadableRow = false;

    // The headers of that track: the name itself, or the name, " (", anything and ")" (so Center
    // matches "Center" and "Center (Mono)", never "Centered"). In report order.
    QStringList targetHeaders(const QString& trackName) const;

    bool operator==(const LegacySpotEDLReport&) const = default;
};

}  // namespace lumeret
