/*
 * Adds the newline, converts to UTF-8 and flushes standard output.
 */
#include "selfcheck/kit/PrintLine.h"

#include <cstdio>

namespace lumeret {

void printLine(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

}  // namespace lumeret
