/*
 * Writes a line as UTF-8 to standard output or standard error through one helper that adds the
 * newline and flushes.
 */
#include "selfcheck/kit/ConsoleLines.h"

#include <cstdio>

namespace lumeret {

namespace {

void writeLine(std::FILE* stream, const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stream);
    std::fflush(stream);
}

}  // namespace

void printLine(const QString& line) { writeLine(stdout, line); }

void printNote(const QString& line) { writeLine(stderr, line); }

}  // namespace lumeret
