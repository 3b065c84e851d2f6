/*
 * Picks the player area's starting height and limits each drag.
 */
#include "mainwindow/layout/PlayerHeight.h"

#include <algorithm>

namespace lumeret::PlayerHeight {

double initial(std::optional<double> stored) { return stored && *stored > 0 ? *stored : standard; }

// The upper bound is applied last and wins: 200 plus 300 in a content height of 600 gives 450, in
// 200 gives 160.
double resized(double current, double distance, double contentHeight) {
    return std::min(std::max(current + distance, 150.0), std::max(contentHeight - 150.0, 160.0));
}

}  // namespace lumeret::PlayerHeight
