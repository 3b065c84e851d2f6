#pragma once
// The catalogue's schema ladder: the steps that bring a file of any earlier version to the current
// one, and what they tell about the files of each version. What a catalogue of ours may hold is read
// from the ladder itself, so the steps are the one place the schema stands.
#include "catalogue/store/internal/SchemaObjects.h"

struct sqlite3;

namespace lumeret::SchemaLadder {

// The version the ladder ends at (Database::catalogueVersion).
inline constexpr int current = 8;

// Runs in order the steps that bring a file at stored version `from` to version `to` (1 to current)
// and sets that version; a version of 0 or less is the first version's file, or none yet. At the
// current version the steps that keep what every current catalogue holds run again. Throws
// DatabaseError at the execute stage; the caller holds the transaction.
void climb(sqlite3* connection, int from, int to = current);

// The schema the ladder gives a new file at `version` (1 to current), made once in memory.
const SchemaObjects& reference(int version);

// Whether a file at stored `version` (at most current) holding `found` is a catalogue of ours: it
// holds nothing, or only objects that a version from its own to the current one has (our own
// creation or upgrade cut short leaves a mix of them), each of the same kind on the same table; a
// table only with columns of ours, declared as ours, and with every column of ours the ladder will
// not add; an index defined as ours. Any trigger of ours may stand: the ladder replaces them all.
bool isOwn(const SchemaObjects& found, int version);

// Whether `found` is the current schema exactly.
bool isCurrent(const SchemaObjects& found);

}  // namespace lumeret::SchemaLadder
