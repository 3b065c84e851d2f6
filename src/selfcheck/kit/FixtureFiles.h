#pragma once

#include <QByteArray>
#include <QString>

namespace lumeret {

// Byte fixtures of the checks on disk. Failures name only the file, never its folder, so no check text
// carries a user's path.
// Writes the bytes in one plain write, replacing an existing file; throws SelfCheckError.
void writeFixtureFile(const QString& path, const QByteArray& bytes);
// The whole file; throws SelfCheckError when it cannot be read.
QByteArray readFixtureFile(const QString& path);

}  // namespace lumeret
