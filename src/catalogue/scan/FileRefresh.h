#pragma once

#include <QSet>
#include <QString>

#include <filesystem>
#include <vector>

namespace lumeret {

// Finding the possible new locations of a file the catalogue no longer finds.
namespace FileRefresh {

struct Candidate {
    std::filesystem::path url;
    qint64 fileSize = 0;
    double modifiedAt = 0;  // seconds since 1970
};

// The regular files beside path (same folder, not hidden) whose lower-cased extension is in
// extensions, in listing order. Never throws: a folder that cannot be listed is recorded as
// "file_refresh_failed" and gives none; entries that cannot be examined or whose names are not
// UTF-8 are skipped.
std::vector<Candidate> siblings(const QString& path, const QSet<QString>& extensions);

}  // namespace FileRefresh
}  // namespace lumeret
