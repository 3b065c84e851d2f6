#pragma once

#include <QFont>
#include <QString>

namespace lumeret {

// Text cut to a width with its ellipsis, the whole of it inside that width. Qt measures the cut text
// piece by piece; shaped as one line (Arabic letters joined, the joiner it puts before the ellipsis,
// a fallback font for another script) the result can come out wider, and a painter clipping to the
// width then cuts the ellipsis itself. This cuts again, shorter, until the shaped line fits. It never
// // answers nothing: where not even a letter fits, the ellipsis alone. Every cut here is for display:
// the text is PathDisplay::drawable first.
QString elidedToFit(const QString& text, const QFont& font, Qt::TextElideMode mode, double width);

// A path as PathDisplay shows it, cut to a width by names, never inside the marks that keep each name
// in its own direction: folders from the middle give way to one "…" while the file name stays whole;
// when even "…/" and the name are too wide, the name itself is cut in its middle, keeping its extension
// with its dot. The result fits the width whenever an ellipsis does.
QString elidedPathToFit(const QString& path, const QFont& font, double width);

// A file name as PathDisplay shows it, its stem cut in its middle to a width, so its extension stays
// last with its dot (where the width leaves room for it).
QString elidedFileNameToFit(const QString& name, const QFont& font, double width);

}  // namespace lumeret
