#pragma once

#include "catalogue/migration/LegacyMigration.h"
#include "platform/NativeError.h"

#include <QString>
#include <QStringList>

namespace lumeret::MoveRefusal {

// What a step of the migration was doing on the file system when the system refused it.
enum class Step { read, write, move, remove };

// The refusal the user reads when the file system refused `step` on `path`: the folder or file in the
// way and what to do about it. `folders` are those whose rights the step needs, the nearest first:
// for a refused access the first one this user may not use is named (and a read-only file system as
// such); a folder that is a mount point cannot be moved; anything else is named with the system's
// own words.
MigrationError fromFileSystem(const NativeError& error, Step step, const QString& path, const QStringList& folders);

// A folder that cannot be moved because something is mounted on it.
MigrationError mountPoint(const QString& folder);

// Runs one step of the migration; a failure of the file system in it becomes the refusal above.
// Refusals of the migration's own (MigrationError) pass unchanged.
template <typename Action>
auto guarded(Step step, const QString& path, const QStringList& folders, Action&& action) -> decltype(action()) {
    try {
        return action();
    } catch (const NativeError& error) {
        throw fromFileSystem(error, step, path, folders);
    }
}

}  // namespace lumeret::MoveRefusal
