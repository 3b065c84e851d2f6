/*
 * Writes a script through QSaveFile, which puts the content at the target path only on commit, and
 * then makes it executable.
 */
#include "selfcheck/kit/FakeScripts.h"

#include "selfcheck/kit/SelfCheckError.h"

#include <QFile>
#include <QSaveFile>

namespace lumeret {

void writeExecutableScript(const QString& path, const QString& text) {
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    // Compared with the encoded size, since non-ASCII text has more bytes than characters.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw SelfCheckError::assertion(QStringLiteral("could not write the script ") + path);
    }
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                      QFile::ReadOther | QFile::ExeOther;
    // Follows the commit, when the finished file is at its path.
    if (!QFile::setPermissions(path, mode)) {
        throw SelfCheckError::assertion(QStringLiteral("could not make the script executable ") + path);
    }
}

}  // namespace lumeret
