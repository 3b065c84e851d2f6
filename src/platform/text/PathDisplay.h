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
    // Any text as it can be drawn: U+009C, which Qt's text drawing takes for the separator of a
    // text's length variants (showing only what comes before it), becomes U+FFFD. In a name it is a
    // stray character, such as a Windows-1252 "œ" read as Latin-1. fileName and path do this too.
    static QString drawable(const QString& text);
};

}  // namespace lumeret
