#pragma once

#include <QString>

namespace lumeret {

// One way to put a value into a POSIX sh command as a single word: in single quotes, each single quote
// written as '\''. Every path a generated script names, or a command shown to the user to paste into a
// terminal, goes through it.
QString shellQuoted(const QString& value);

// A name or path as a message shows it to the user: between curly double quotes.
QString quotedName(const QString& name);

// A command a message gives the user to paste into a terminal: its words, then the path as one word,
// shown between curly double quotes.
QString quotedCommand(const QString& words, const QString& path);

}  // namespace lumeret
