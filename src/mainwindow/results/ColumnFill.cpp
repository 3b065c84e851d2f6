#include "mainwindow/results/ColumnFill.h"

#include <algorithm>
#include <cmath>

namespace lumeret {

std::vector<double> ColumnFill::widths(const std::vector<Column>& columns, std::optional<size_t> leading,
                                       double available) {
    std::vector<double> widths;
    double total = 0;
    double growing = 0;
    std::optional<size_t> lastGrowing;
    for (size_t i = 0; i < columns.size(); ++i) {
        widths.push_back(columns[i].width);
        total += columns[i].width;
        if (columns[i].grows && columns[i].width > 0) {
            growing += columns[i].width;
            lastGrowing = i;
        }
    }
    double spare = std::floor(available - total);
    const bool leads = leading && *leading < columns.size() && columns[*leading].grows;
    if (leads && spare < 0) {
        // The others pass the view and scroll: the name takes as much again, up to twice its width and
        // half the view, so that long names stay readable beside them.
        const double own = columns[*leading].width;
        widths[*leading] += std::max(0.0, std::min({own, -spare, std::floor(available / 2) - own}));
        return widths;
    }
    if (spare <= 0 || !lastGrowing) {
        return widths;
    }
    if (leads) {
        const double first = std::min(spare, columns[*leading].width);
        widths[*leading] += first;
        spare -= first;
    }
    double given = 0;
    for (size_t i = 0; i < *lastGrowing; ++i) {
        if (columns[i].grows && columns[i].width > 0) {
            const double share = std::floor(spare * columns[i].width / growing);
            widths[i] += share;
            given += share;
        }
    }
    widths[*lastGrowing] += spare - given;
    return widths;
}

}  // namespace lumeret
