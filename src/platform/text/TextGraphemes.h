#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace lumeret {

// Helpers that look at text by user-perceived characters (extended grapheme clusters).
std::vector<QStringView> graphemes(QStringView text);
qsizetype graphemeCount(QStringView text);

// Trims Unicode space separators (Zs) and horizontal tabs, not line breaks, from both ends.
QString trimSpacesAndTabs(QStringView text);

}  // namespace lumeret
