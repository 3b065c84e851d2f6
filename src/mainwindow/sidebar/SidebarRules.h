#pragma once

#include "catalogue/model/LibraryGroup.h"
#include "catalogue/model/LibraryRoot.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace lumeret {

// The sidebar's numbered rules, free of widgets: row keys, the search's library filter, the order
// written to the catalogue and where a drop inserts.
namespace SidebarRules {

inline const QString allKey = QStringLiteral("all");
QString groupKey(qint64 id);
QString libraryKey(qint64 id);

// The library filter of the search for the selected row keys: empty for every library, {-1} when only
// empty groups are selected. Keys of rows that no longer exist are ignored.
QSet<qint64> libraryFilter(const QSet<QString>& keys, const std::vector<LibraryGroup>& groups,
                           const std::vector<LibraryRoot>& libraries);

// Each container in turn (every group in order, then no group) with its libraries in input order,
// renumbered from 0. Libraries of an unknown group are left out.
std::vector<LibraryRoot> normalizedLibraryOrder(const std::vector<LibraryRoot>& libraries,
                                                const std::vector<LibraryGroup>& groups);

// Dragged groups dropped among the top-level rows. childIndex counts the rows as the user saw them
// (All Libraries first, the dragged groups still in place); negative means after the last row.
// Answers the new group order.
std::vector<LibraryGroup> reorderGroups(const std::vector<LibraryGroup>& groups, const QSet<qint64>& dragged,
                                        int childIndex, int topLevelRowCount);

// Dragged libraries dropped into a container (a group, or none for the top level) at childIndex, counted
// as the user saw the rows; negative means onto the group row itself or after the last row (the end).
// Answers every library, normalised.
std::vector<LibraryRoot> moveLibraries(const std::vector<LibraryRoot>& libraries,
                                       const std::vector<LibraryGroup>& groups, const QSet<qint64>& dragged,
                                       std::optional<qint64> targetGroup, int childIndex);

// Decimal ids, one a line; other lines are skipped.
QSet<qint64> parseIDs(const QByteArray& payload);
QByteArray encodeIDs(const std::vector<qint64>& ids);

}  // namespace SidebarRules

}  // namespace lumeret
