#pragma once

#include <QString>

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

}  // namespace LaunchRefusal
}  // namespace lumeret
