#pragma once

#include <QStringView>

#include <string_view>

struct sqlite3_context;
struct sqlite3_value;

namespace lumeret {

// True when the words of phrase occur as a contiguous run of whole words in text, ignoring case,
// diacritics and character width. Words are runs of letters, marks and digits.
bool exactPhraseMatches(QStringView text, QStringView phrase);
// The same rule on UTF-8 texts, as lumeret_exact applies it (each text up to its first NUL).
bool exactPhraseMatchesUtf8(std::string_view text, std::string_view phrase);

// The SQL function lumeret_exact(text, phrase): 1 or 0; never raises an SQL error.
void lumeretExactMatch(sqlite3_context* context, int argumentCount, sqlite3_value** arguments);

}  // namespace lumeret
