#include "selfcheck/kit/FixtureFiles.h"

#include "selfcheck/kit/SelfCheckError.h"

#include <QFile>
#include <QFileInfo>

namespace lumeret {

void writeFixtureFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw SelfCheckError::assertion(QStringLiteral("could not write the fixture ") + QFileInfo(path).fileName() +
                                        QStringLiteral(": ") + file.errorString());
    }
}

QByteArray readFixtureFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SelfCheckError::assertion(QStringLiteral("could not read the fixture ") + QFileInfo(path).fileName() +
                                        QStringLiteral(": ") + file.errorString());
    }
    return file.readAll();
}

}  // namespace lumeret
