#pragma once

#include <QSet>
#include <QString>

namespace lumeret {

// The one rule for names handed to Pro Tools and for the files the transfer renderer names: plain
// printable ASCII, none of the characters \ / : * ? " < > |, no control characters, no full stop or
// space at either end, never empty. A sanitized name therefore never leaves the folder it is put in.
namespace ProToolsName {

// The nine characters that file names and Pro Tools names may not hold: \ / : * ? " < > |
const QSet<char32_t>& illegalCharacters();

// Transliterates to Latin ASCII ("Any-Latin; Latin-ASCII"; the text is kept when that fails), replaces
// every user-perceived character that holds anything else or a reserved character by one "-", trims
// spaces and full stops at both ends, and gives "Audio" when nothing is left. Never fails.
QString sanitized(const QString& name);

// The last path component of `path`, its stem sanitized and its extension (the text after the last
// full stop, none for a dot-file's only one) appended unchanged. Never fails.
QString sanitizedFilename(const QString& path);

}  // namespace ProToolsName
}  // namespace lumeret
