#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace lumeret {

// The processes of the machine as /proc shows them.
namespace ProcessTable {

// The ids of the processes that run now.
std::vector<qint64> pids();

// The name the process runs under (/proc/<pid>/comm, which holds at most 15 bytes of it) when it is
// one of the names, ignoring case, and the process belongs to the current user (its real user id);
// nothing for any other process, or one that is gone.
std::optional<QString> ownProcessNamed(qint64 pid, const QStringList& names);

}  // namespace ProcessTable

}  // namespace lumeret
