#pragma once

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <exception>
#include <optional>

namespace lumeret {

// What the start-up window says when the catalogue could not be opened for a reason that restarting
// will not mend, naming the folder or file concerned: an index made by a newer version (in its own
// words), a data folder this user cannot write or create (or something else in its place), a file in
// the index's place that is no sound index, an index this user cannot read and write, an index kept
// elsewhere whose link leads nowhere (its disk not mounted); a read-only file system is named as such,
// where rights would not help. Nothing is changed on disk.
namespace LaunchRefusal {

// The sentence for `error`, met while opening the catalogue in `dataFolder`; nullopt when the general
// guidance of the catalogue's support issue fits.
std::optional<QString> explain(const std::exception_ptr& error, const QString& dataFolder);

// A place on a path, judged as the system judges it: a symbolic link is what it leads to. A link to a
// folder is a folder (`~/.local/share` kept elsewhere), a link to a file a file (the catalogue kept on
// another disk); only a link that cannot be followed leads nowhere.
class Place {
public:
    explicit Place(const QString& path);

    const QString& path() const { return path_; }
    // Something has the name, a link that leads nowhere included.
    bool exists() const { return exists_; }
    bool isLink() const { return !link_.isEmpty(); }
    // A folder, or a link to one.
    bool isFolder() const { return S_ISDIR(led_); }
    // A regular file, or a link to one.
    bool isFile() const { return S_ISREG(led_); }
    // The owner of what it is (for a link, of what it leads to).
    uid_t owner() const { return owner_; }
    // Why a link could not be followed (0 when it was, or is no link).
    int unfollowed() const { return unfollowed_; }

    // The path in quotes, and where it leads when it is a link.
    QString named() const;
    // For a link: "a symbolic link to …", and why it leads nowhere when it cannot be followed
    // ("which does not exist", "which cannot be followed: …").
    QString linkDescribed() const;

protected:
    QString path_;
    QString link_;
    bool exists_ = false;
    // The type bits of what it leads to; 0 when it leads nowhere.
    mode_t led_ = 0;
    uid_t owner_ = 0;
    int unfollowed_ = 0;
};

// A place where a folder is wanted (the data folder, the lock's folder, a folder above them). Only what
// truly is no folder, or a link that leads to none, stands in the way. The single-instance guard words
// its refusals with it too.
class FolderPlace : public Place {
public:
    using Place::Place;

    // The folder itself: where a link leads, else the path.
    QString folder() const { return isLink() && isFolder() ? link_ : path_; }
    // For what is no folder: what it is ("not a folder", "a symbolic link to …, which does not exist"),
    // and what to do about it, without a harm to anything else ("Move that elsewhere", "Remove the
    // link with …").
    QString whatItIs() const;
    QString whatToDo() const;

    // `path` when something has that name, else the nearest folder above it that exists (or the root).
    static QString nearestExisting(const QString& path);
};

}  // namespace LaunchRefusal
}  // namespace lumeret
