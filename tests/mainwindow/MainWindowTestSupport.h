#pragma once

#include "catalogue/model/LibraryRoot.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace lumeret {
class Database;
}

namespace lumeret::mainwindowtest {

// Processes main-thread work until the condition holds or the time is up; true when it held.
bool pumpUntil(const std::function<bool()>& condition, int milliseconds = 20000);
// Processes main-thread work for the given time.
void pumpFor(int milliseconds);
// A library "Sounds" at the folder whose catalogue holds the named WAV files (they need not exist).
LibraryRoot addIndexedSounds(Database& database, const QString& folder, const QStringList& names);

}  // namespace lumeret::mainwindowtest
