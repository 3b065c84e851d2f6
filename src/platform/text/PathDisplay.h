#pragma once

#include <QString>

namespace lumeret {

// How a file name or a path is shown, whatever the script of its words: laid out left to right as the
// file system reads it, each name isolated so that its own direction orders its letters and never
// the separators or the extension around it. A Hebrew "גשם_01.wav" keeps ".wav" at its right end,
// and "/SFX/גשם/רעם.wav" keeps its folders in order. Unicode isolates (LRI, FSI, PDI) do the work, so
// the text may be embedded in any sentence and drawn by any text layout that follows the Unicode
// bidirectional algorithm. Only for display: never store, compare or open the result.
struct PathDisplay {
    static QString fileName(const QString& name);
    static QString path(const QString& path);
};

}  // namespace lumeret
