#pragma once

#include <QString>

namespace lumeret::CatalogueUse {

// Whether the catalogue file at `path` holds nothing a user made: no library, group, sound, recent or
// use count, and no list but the empty one every catalogue starts with; rows its journal holds count.
// Neither it nor its folder changes (no journal folded in, no schema upgraded, no companion file made):
// one in WAL mode is read through a private copy with its journal, any other read-only and immutable
// where it lies. Whatever cannot be judged counts as the user's: a file that is no catalogue of ours or
// one of a newer version, one larger than an unused catalogue could be, one that cannot be read.
// Throws TemporaryFolderRefused when the private copy cannot be made or read because the temporary
// folder is full, read-only or not writable by this user: that says nothing of what the file holds.
bool holdsNothingMade(const QString& path);

struct TemporaryFolderRefused {
    QString folder;
    int error = 0;  // ENOSPC, EDQUOT, EROFS, EACCES or EPERM
};

}  // namespace lumeret::CatalogueUse
