#pragma once

#include <optional>
#include <vector>

namespace lumeret {

// How the results table hands out the width its columns leave empty, as a table that fills its view:
// the leading column (the file name) grows first, up to twice its width, then every growing column
// grows in proportion to its width until the columns meet the view's edge. A column the user sized
// does not grow. Widths stay whole points where they were (the last growing column takes what
// rounding leaves), and nothing changes when the columns already fill or pass the view.
struct ColumnFill {
    struct Column {
        double width = 0;   // its own width: stored or the default
        bool grows = true;  // false once the user sized it
    };
    static std::vector<double> widths(const std::vector<Column>& columns, std::optional<size_t> leading,
                                      double available);
};

}  // namespace lumeret
