#pragma once

#include <QString>

namespace lumeret {

class Database;

// The index exchange file: the library groups, libraries and audio rows of a catalogue in a standalone
// SQLite file (".lumeretindex") with user_version 7 and no keys, indexes or triggers. Sound lists,
// recents, use counts and the full-text index are never part of it.
namespace IndexExchange {

// Writes the file, traced as "index_export" in the exchange area; runs on the database queue.
void exportIndex(Database& database, const QString& destination);
// The export itself; call it inside a block on the database queue. The catalogue is read in one
// transaction into ".lumeret-export-<UUID>.sqlite" beside the destination, which then replaces the
// destination; on any failure the temporary file goes and the destination is unchanged.
void exportIndexWork(Database& database, const QString& destination);
// Whether path names the live catalogue file (standardised, symbolic links resolved). Never true for
// an in-memory catalogue.
bool isApplicationDatabase(const Database& database, const QString& path);

}  // namespace IndexExchange
}  // namespace lumeret
