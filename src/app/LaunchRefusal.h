#pragma once

#include <QString>

#include <sys/types.h>

#include <exception>
#include <optional>

namespace lumeret {

// What the start-up window says when the catalogue could not be opened for a reason that restarting
// will not mend, naming the folder or file concerned: an index made by a newer version (in its own
// words), a data folder this user cannot write or create (or something else in its place), a file in
// the index's place that is no sound index, an index this user cannot read and write; a read-only file
// system is named as such, where rights would not help. Nothing is changed on disk.
namespace LaunchRefusal {

// The sentence for `error`, met while opening the catalogue in `dataFolder`; nullopt when the general
// guidance of the catalogue's support issue fits.
std::optional<QString> explain(const std::exception_ptr& error, const QString& dataFolder);

// A place where a folder is wanted (the data folder, the lock's folder, a folder above them), judged as
// the system judges a folder on a path: a symbolic link is what it leads to. A link to a folder is a
// folder (`~/.local/share` kept elsewhere); only what truly is no folder, or a link that leads to
// none, stands in the way. The single-instance guard words its refusals with it too.
class FolderPlace {
public:
    explicit FolderPlace(const QString& path);

    const QString& path() const { return path_; }
    // Something has the name, a link that leads nowhere included.
    bool exists() const { return exists_; }
    // A folder, or a link to one.
    bool isFolder() const { return isFolder_; }
    bool isLink() const { return !link_.isEmpty(); }
    // The folder's owner (for a link, the owner of the folder it leads to).
    uid_t owner() const { return owner_; }
    // The folder itself: where a link leads, else the path.
    QString folder() const { return isLink() && isFolder_ ? link_ : path_; }

    // The path in quotes, and where it leads when it is a link.
    QString named() const;
    // For what is no folder: what it is ("not a folder", "a symbolic link to …, which does not exist"),
    // and what to do about it, without a harm to anything else ("Move that elsewhere", "Remove the
    // link with …").
    QString whatItIs() const;
    QString whatToDo() const;

    // `path` when something has that name, else the nearest folder above it that exists (or the root).
    static QString nearestExisting(const QString& path);

private:
    QString path_;
    QString link_;
    bool exists_ = false;
    bool isFolder_ = false;
    uid_t owner_ = 0;
    // Why a link could not be followed (0 when it was, or is no link).
    int unfollowed_ = 0;
};

}  // namespace LaunchRefusal
}  // namespace lumeret
