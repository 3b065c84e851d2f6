#pragma once

#include <QString>

namespace lumeret {

// Validation of absolute paths read from files that come from outside (index exchange files,
// sound-list files). Pure: no symbolic link is resolved and the file system is never consulted.
namespace ImportedPath {

// The path with repeated slashes collapsed and a trailing slash dropped. Throws CatalogueFailure
// (invalid_path, exchange, validate, no fields) for a path that is not absolute, holds a NUL or has a
// "." or ".." component. Letter case is kept.
QString normalized(const QString& path);

// Whether path lies inside root, by components: the root "/" holds every path but itself; any other
// root holds exactly the paths that begin with the root and a slash.
bool isPath(const QString& path, const QString& root);

}  // namespace ImportedPath
}  // namespace lumeret
