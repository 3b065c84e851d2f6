#pragma once

#include <QStringView>

struct sqlite3_context;
struct sqlite3_value;

namespace lumeret {

// True when the words of phrase occur as a contiguous run of whole words in text, ignoring case,
// diacritics and character width. Words are runs of letters, marks and digits.
bool exactPhraseMatches(QStringView text, QStringView phrase);

// The SQL function lumeret_exact(text, phrase): 1 or 0; never raises an SQL error.
void lumeretExactMatch(sqlite3_context* context, int argumentCount, sqlite3_value** arguments);

}  // namespace lumeret
