#pragma once

#include <optional>
#include <vector>

namespace lumeret {

// How the results table hands out the width its columns leave empty, as a table that fills its view:
// the leading column (the file name) grows first, up to twice its width, then every growing column
// grows in proportion to its width until the columns meet the view's edge. Where the columns pass the
// view, the name grows by as much as they pass it, up to twice its width and half the view; the others
// stay. A column the user sized does not grow. Widths stay whole points where they were (the last growing
// column takes what rounding leaves).
struct ColumnFill {
    struct Column {
        double width = 0;   // its own width: stored or the default
        bool grows = true;  // false once the user sized it
    };
    static std::vector<double> widths(const std::vector<Column>& columns, std::optional<size_t> leading,
                                      double available);
};

}  // namespace lumeret
