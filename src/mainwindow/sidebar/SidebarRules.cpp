/*
 * Works out which libraries a set of selected keys stands for, and the new order after a drop,
 * purely from the arguments. Both drop functions turn the gap the user saw into a position among
 * siblings, split the list into dragged and remaining rows, correct the position with landingIndex
 * and insert the dragged rows as one block. Groups carry their new order by place in the returned
 * vector, while libraries are also renumbered by normalizedLibraryOrder.
 */
#include "mainwindow/sidebar/SidebarRules.h"

#include <algorithm>

namespace lumeret::SidebarRules {

namespace {

std::optional<qint64> idAfter(const QString& key, QLatin1StringView prefix) {
    if (!key.startsWith(prefix)) {
        return std::nullopt;
    }
    bool ok = false;
    // The whole rest of the key must be a number: "g:12" gives 12, "g:12x" gives nothing.
    const qint64 id = key.mid(prefix.size()).toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// The index a drop lands on once the dragged rows above it are taken out: the user dropped into the gap
// they saw, so a row moved downwards must not count its own old place.
int landingIndex(int position, int draggedAbove, int siblingCount) {
    // With A, B, C shown and A dragged to gap 3, the position is 3 - 1 = 2, the end of the
    // remaining B, C. The clamp keeps gaps outside the siblings within the valid insert range.
    return std::clamp(position - draggedAbove, 0, siblingCount);
}

}  // namespace

QString groupKey(qint64 id) { return QStringLiteral("g:") + QString::number(id); }

QString libraryKey(qint64 id) { return QStringLiteral("l:") + QString::number(id); }

// An empty result means no restriction, as for All Libraries, which overrides any other key.
QSet<qint64> libraryFilter(const QSet<QString>& keys, const std::vector<LibraryGroup>& groups,
                           const std::vector<LibraryRoot>& libraries) {
    bool anyNode = false;
    QSet<qint64> ids;
    for (const QString& key : keys) {
        if (key == allKey) {
            return {};
        }
        if (const auto id = idAfter(key, QLatin1StringView("g:"))) {
            const bool exists = std::any_of(groups.begin(), groups.end(), [&](const auto& g) { return g.id == *id; });
            if (!exists) {
                // Keys of groups that have gone are skipped and do not count as a selection.
                continue;
            }
            anyNode = true;
            for (const LibraryRoot& library : libraries) {
                if (library.groupID == *id) {
                    ids.insert(library.id);
                }
            }
        } else if (const auto id = idAfter(key, QLatin1StringView("l:"))) {
            const bool exists =
                std::any_of(libraries.begin(), libraries.end(), [&](const auto& l) { return l.id == *id; });
            if (exists) {
                anyNode = true;
                ids.insert(*id);
            }
        }
    }
    // When none of the keys exists any more, the filter falls back to everything.
    if (!anyNode) {
        return {};
    }
    // Selected groups without libraries must not give an empty set, which would show everything;
    // -1 keeps the set non-empty.
    return ids.isEmpty() ? QSet<qint64>{-1} : ids;
}

// Lists the libraries group by group, then the ungrouped ones, and numbers each container from 0.
// The order within a container is that of the input, whatever sortOrder held before. `groups` must
// contain every groupID in use, since a library that matches no container is not copied.
std::vector<LibraryRoot> normalizedLibraryOrder(const std::vector<LibraryRoot>& libraries,
                                                const std::vector<LibraryGroup>& groups) {
    std::vector<std::optional<qint64>> containers;
    for (const LibraryGroup& group : groups) {
        containers.emplace_back(group.id);
    }
    containers.emplace_back(std::nullopt);
    std::vector<LibraryRoot> result;
    for (const auto& container : containers) {
        qint64 order = 0;
        for (const LibraryRoot& library : libraries) {
            if (library.groupID == container) {
                LibraryRoot copy = library;
                copy.sortOrder = order++;
                result.push_back(copy);
            }
        }
    }
    return result;
}

std::vector<LibraryGroup> reorderGroups(const std::vector<LibraryGroup>& groups, const QSet<qint64>& dragged,
                                        int childIndex, int topLevelRowCount) {
    std::vector<LibraryGroup> moving;
    std::vector<LibraryGroup> remaining;
    // One is taken off for the All Libraries row. Dragging A of A, B, C to the gap before C gives
    // childIndex 3 and position 2; A lay above it, so it lands at 1: B, A, C. A negative
    // childIndex gives a position at or past the last group, which the clamp turns into the end.
    int position = childIndex < 0 ? topLevelRowCount - 1 : childIndex - 1;
    int draggedAbove = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (dragged.contains(groups[i].id)) {
            moving.push_back(groups[i]);
            if (childIndex >= 0 && static_cast<int>(i) < position) {
                ++draggedAbove;
            }
        } else {
            remaining.push_back(groups[i]);
        }
    }
    const int at = landingIndex(position, draggedAbove, static_cast<int>(remaining.size()));
    remaining.insert(remaining.begin() + at, moving.begin(), moving.end());
    return remaining;
}

std::vector<LibraryRoot> moveLibraries(const std::vector<LibraryRoot>& libraries,
                                       const std::vector<LibraryGroup>& groups, const QSet<qint64>& dragged,
                                       std::optional<qint64> targetGroup, int childIndex) {
    std::vector<LibraryRoot> moving;
    std::vector<LibraryRoot> remaining;
    // The rows of the target container as shown, dragged ones still in place.
    int shownIndex = 0;
    int position = 0;
    if (childIndex >= 0) {
        // At the top level All Libraries and the groups come first: with two groups, childIndex 4
        // gives 4 - 1 - 2 = 1, the gap after the first ungrouped library. A gap among the groups
        // gives a negative value and lands at 0.
        position = targetGroup ? childIndex : childIndex - 1 - static_cast<int>(groups.size());
    }
    int draggedAbove = 0;
    for (const LibraryRoot& library : libraries) {
        // Tested against the old group, before the copy gets its new one: a library dragged in
        // from elsewhere takes up no row in the target and must not shift the position.
        const bool inTarget = library.groupID == targetGroup;
        if (dragged.contains(library.id)) {
            LibraryRoot copy = library;
            copy.groupID = targetGroup;
            moving.push_back(copy);
            if (inTarget && childIndex >= 0 && shownIndex < position) {
                ++draggedAbove;
            }
        } else {
            remaining.push_back(library);
        }
        if (inTarget) {
            ++shownIndex;
        }
    }
    std::vector<LibraryRoot> siblings;
    std::vector<LibraryRoot> others;
    for (const LibraryRoot& library : remaining) {
        (library.groupID == targetGroup ? siblings : others).push_back(library);
    }
    // Sorted here because the final renumbering goes by place in the vector and overwrites
    // sortOrder. Equal values keep their incoming order.
    std::stable_sort(siblings.begin(), siblings.end(),
                     [](const LibraryRoot& a, const LibraryRoot& b) { return a.sortOrder < b.sortOrder; });
    const int count = static_cast<int>(siblings.size());
    const int at = childIndex < 0 ? count : landingIndex(position, draggedAbove, count);
    siblings.insert(siblings.begin() + at, moving.begin(), moving.end());
    // Appending the target's libraries last is harmless, as normalizedLibraryOrder puts the
    // containers back in order.
    others.insert(others.end(), siblings.begin(), siblings.end());
    return normalizedLibraryOrder(others, groups);
}

// Lines that are not numbers are skipped, so an empty payload gives an empty set. The set forgets
// the order of the ids; dragged rows keep the order of the list they are taken from.
QSet<qint64> parseIDs(const QByteArray& payload) {
    QSet<qint64> ids;
    for (const QByteArray& line : payload.split('\n')) {
        bool ok = false;
        const qint64 id = line.trimmed().toLongLong(&ok);
        if (ok) {
            ids.insert(id);
        }
    }
    return ids;
}

QByteArray encodeIDs(const std::vector<qint64>& ids) {
    QByteArray payload;
    for (qint64 id : ids) {
        // The newline goes only between ids, so 3 and 7 become two lines with nothing after the 7.
        if (!payload.isEmpty()) {
            payload += '\n';
        }
        payload += QByteArray::number(id);
    }
    return payload;
}

}  // namespace lumeret::SidebarRules
