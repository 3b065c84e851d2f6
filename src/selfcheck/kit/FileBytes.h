#pragma once

#include <QByteArray>
#include <QString>

namespace lumeret {

// Plain whole-file reads and writes for the checks' fixtures. A write replaces an existing file in
// place (no temporary name), as the checks that look at one folder's entries expect.
// Both throw NativeError (file-system domain) with the POSIX cause.
void writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);

}  // namespace lumeret
