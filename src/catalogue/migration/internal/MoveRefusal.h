#pragma once

#include "catalogue/migration/LegacyMigration.h"
#include "platform/NativeError.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace lumeret::MoveRefusal {

// What a step of the migration was doing on the file system when the system refused it.
enum class Step { read, write, move, remove };

// The refusal the user reads when the file system refused `step` on `path`: the folder or file in the
// way and what to do about it. `folders` are those whose rights the step needs, the nearest first:
// for a refused access the first one this user may not use is named (see accessRefusal); a folder
// that is a mount point cannot be moved; anything else is named with the system's own words.
MigrationError fromFileSystem(const NativeError& error, Step step, const QString& path, const QStringList& folders);

// The refusal for a folder or file this user may not use as `mode` asks (access(2) bits), judged with
// the identity the file operations use; nullopt when it may. One of another user's (left by a run
// under sudo) is named with its owner and the one command that gives `giveBack`, the folder holding
// it all, back to this user; one of this user's with the rights to give it; a read-only file system
// as such, where rights would not help.
std::optional<MigrationError> accessRefusal(const QString& item, int mode, const QString& giveBack);

// An earlier folder that cannot be moved because something is mounted on it.
MigrationError mountPoint(const QString& folder);

// A folder of ours (the Lumeret folder, our diagnostic store) with something mounted on it, which
// therefore cannot go out of the way of the earlier folder `previous`.
MigrationError mountedInTheWay(const QString& folder, const QString& previous);

// What stands in an earlier folder's place is no plain folder: a symbolic link (named with where it
// leads) or something else.
MigrationError notAFolder(const QString& folder);

// Both earlier products left a folder that holds something.
MigrationError twoEarlierFolders(const QString& first, const QString& second);

// An earlier folder holds the earlier product's index and one of ours by name.
MigrationError twoIndexes(const QString& folder, const QString& earlierName, const QString& ourName);

// Whether the Lumeret folder `current` holds what the user made cannot be told because its catalogue
// cannot be copied into the temporary folder `temporary`, which refused with `error` (full, read-only,
// or not writable by this user).
MigrationError temporaryFolderRefused(const QString& temporary, int error, const QString& current);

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
