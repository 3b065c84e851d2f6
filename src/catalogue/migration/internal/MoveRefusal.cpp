#include "catalogue/migration/internal/MoveRefusal.h"

#include "platform/text/Quoting.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lumeret::MoveRefusal {

namespace {

const QString again = QStringLiteral(", then open Lumeret again.");

// The errno behind a file-system error; 0 when it came from elsewhere.
int errnoOf(const NativeError& error) {
    if (error.domain() == NativeError::posixDomain) {
        return int(error.code());
    }
    const auto& cause = error.underlying();
    return cause && cause->domain() == NativeError::posixDomain ? int(cause->code()) : 0;
}

// The errno of this user's access to a folder (0 when allowed), judged with the identity the file
// operations use.
int accessError(const QString& folder, int mode) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

QString participle(Step step) {
    switch (step) {
    case Step::read:
        return QStringLiteral("read");
    case Step::write:
        return QStringLiteral("written");
    case Step::move:
        return QStringLiteral("moved");
    case Step::remove:
        return QStringLiteral("removed");
    }
    return {};
}

}  // namespace

MigrationError mountPoint(const QString& folder) {
    return MigrationError(quotedName(folder) + QStringLiteral(" cannot be moved because it is a mount point. Copy its "
                                                             "contents into a plain folder, unmount it and put that "
                                                             "folder in its place") +
                          again);
}

MigrationError fromFileSystem(const NativeError& error, Step step, const QString& path, const QStringList& folders) {
    const int code = errnoOf(error);
    if (code == EBUSY && step == Step::move) {
        return mountPoint(path);
    }
    if (code == EACCES || code == EPERM || code == EROFS) {
        // The system does not say which folder refused; the first the step needs that refuses this user is.
        const bool reading = step == Step::read;
        for (const QString& folder : folders) {
            const int refused = accessError(folder, reading ? R_OK | X_OK : W_OK | X_OK);
            if (refused == EROFS) {
                return MigrationError(QStringLiteral("The folder ") + quotedName(folder) +
                                      QStringLiteral(" is on a read-only file system. Remount that file system "
                                                     "read-write") +
                                      again);
            }
            if (refused == EACCES || refused == EPERM) {
                const QString rights = reading
                                           ? QStringLiteral(" cannot be read. Give your user read access to it")
                                           : QStringLiteral(" cannot be written. Give your user write access to it");
                return MigrationError(QStringLiteral("The folder ") + quotedName(folder) + rights + again);
            }
        }
    }
    const QString reason = code != 0 ? QString::fromLocal8Bit(std::strerror(code))
                                     : (error.message().isEmpty() ? QString::fromUtf8(error.what()) : error.message());
    return MigrationError(quotedName(path) + QStringLiteral(" cannot be ") + participle(step) + QStringLiteral(": ") +
                          reason + QStringLiteral(". Mend that") + again);
}

}  // namespace lumeret::MoveRefusal
