#pragma once

#include "catalogue/model/LibraryRoot.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace lumeret {

// Which of the dropped or chosen paths may become libraries. A folder that already is a library is
// taken again (the catalogue refreshes it); a folder inside another library is refused, since its
// sounds are indexed there already.
namespace LibraryFolders {

enum class Verdict { accepted, notFolder, unreadable, insideLibrary };

struct Checked {
    QString path;  // cleaned, absolute
    Verdict verdict = Verdict::accepted;
    QString libraryName;  // the library it lies in, for insideLibrary
};

std::vector<Checked> check(const QStringList& paths, const std::vector<LibraryRoot>& libraries);

// The status line for the refused folders; empty when none was refused for a reason worth telling.
QString refusalText(const std::vector<Checked>& checked);

}  // namespace LibraryFolders

}  // namespace lumeret
