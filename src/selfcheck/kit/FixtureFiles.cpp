#include "selfcheck/kit/FixtureFiles.h"

#include "platform/NativeError.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <QFileInfo>

#include <cstring>

namespace lumeret {

namespace {

// The system's cause, with only the file's name in the text: the folder may be a user's.
[[noreturn]] void failFor(const char* what, const QString& path, const NativeError& error) {
    throw SelfCheckError::assertion(QStringLiteral("could not %1 the fixture ").arg(QLatin1String(what)) +
                                    QFileInfo(path).fileName() + QStringLiteral(": ") +
                                    QString::fromLocal8Bit(std::strerror(int(error.code()))));
}

}  // namespace

void writeFixtureFile(const QString& path, const QByteArray& bytes) {
    try {
        writeBytes(path, bytes);
    } catch (const NativeError& error) {
        failFor("write", path, error);
    }
}

QByteArray readFixtureFile(const QString& path) {
    try {
        return readBytes(path);
    } catch (const NativeError& error) {
        failFor("read", path, error);
    }
}

}  // namespace lumeret
