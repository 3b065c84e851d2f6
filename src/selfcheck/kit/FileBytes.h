#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>

namespace lumeret {

// Plain whole-file reads and writes for the checks' fixtures. A write replaces an existing file in
// place (no temporary name), as the checks that look at one folder's entries expect.
// Both throw NativeError (file-system domain) with the POSIX cause.
void writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);

// A path between Qt and the file system, in the file names' own encoding.
std::filesystem::path localPath(const QString& path);
QString fromLocalPath(const std::filesystem::path& path);

}  // namespace lumeret
