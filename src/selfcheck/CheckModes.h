#pragma once

#include "app/LumeretApp.h"

#include <QStringList>

#include <functional>

namespace lumeret {

// The check modes this program carries, for the entry to hand to the dispatch.
CheckModeRunners checkModeRunners();

// The common frame of a mode: a QApplication, the body with the flag's values, then the mode's
// success line on standard output (when it has one, followed by what the body left in `successSuffix`)
// and status 0, or its failure prefix and the error's text form on standard error and status 1.
int runCheckMode(int& argc, char** argv, const CommandLineChoice& choice,
                 const std::function<void(const QStringList& values)>& body, const QString* successSuffix = nullptr);

}  // namespace lumeret
