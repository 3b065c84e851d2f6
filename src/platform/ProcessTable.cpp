/*
 * Reads the process table straight from /proc, with nothing cached, so each answer holds only for
 * the moment of the read. A process may end between listing its id and asking for its name; its
 * files then fail to open and the answer is empty, not an error. The name is checked first and the
 * owner second.
 */
#include "platform/ProcessTable.h"

#include <QFile>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace lumeret {

namespace {

QString procPath(qint64 pid, const char* leaf) { return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(leaf)); }

// The real user id from /proc/<pid>/status ("Uid:" real, effective, saved, file system).
std::optional<uid_t> processOwner(qint64 pid) {
    QFile status(procPath(pid, "status"));
    if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        // After the tag is cut off and the tabs are folded, "Uid:\t1000\t1000\t1000\t1000" becomes
        // four fields, and the first is the real id.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool numeric = false;
        const qulonglong uid = fields.isEmpty() ? 0 : fields.first().toULongLong(&numeric);
        if (numeric) return uid_t(uid);
    }
    return std::nullopt;
}

}  // namespace

std::vector<qint64> ProcessTable::pids() {
    std::vector<qint64> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        // The whole entry name must be a positive number: "1234" is taken, "self" stops at its
        // first letter and is skipped.
        if (pid > 0 && end != entry->d_name && *end == '\0') found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

std::optional<QString> ProcessTable::ownProcessNamed(qint64 pid, const QStringList& names) {
    if (names.isEmpty()) return std::nullopt;
    QFile comm(procPath(pid, "comm"));
    if (!comm.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    const bool named = std::any_of(names.begin(), names.end(), [&](const QString& wanted) {
        // The kernel's name is cut short, so the wanted one is cut to match:
        // "lumeret-background-agent" is compared as "lumeret-backgro".
        return name.compare(wanted.left(15), Qt::CaseInsensitive) == 0;
    });
    // Another user's process of that name is not this user's; owners are read only for the few
    // processes so named.
    if (!named || processOwner(pid) != ::getuid()) return std::nullopt;
    return name;
}

}  // namespace lumeret
