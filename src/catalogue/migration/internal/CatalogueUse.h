#pragma once

#include <QString>

namespace lumeret::CatalogueUse {

// Whether the catalogue file at `path` holds nothing a user made: no library, group, sound, recent or
// use count, and no list but the empty one every catalogue starts with; rows its journal holds count.
// Neither it nor its folder changes (no journal folded in, no schema upgraded, no companion file made):
// one in WAL mode is read through a private copy with its journal, any other read-only and immutable
// where it lies. Whatever cannot be judged counts as the user's: a file that is no catalogue of ours or
// one of a newer version, one larger than an unused catalogue could be, one that cannot be read.
bool holdsNothingMade(const QString& path);

}  // namespace lumeret::CatalogueUse
