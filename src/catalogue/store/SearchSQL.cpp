// The search statement built from a SearchQuery: SQL text from constants, user values as bindings.
#include "catalogue/store/SearchSQL.h"

#include "catalogue/search/SearchTerms.h"
#include "catalogue/metadata/UCSMetadata.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace lumeret {

namespace {

// RecordCodec::decodeRecord reads these rows, so the order of the 19 columns matters, and both
// texts must keep the same order. They differ only in the membership column, which here needs the
// join with alias f.
constexpr const char* recordColumns =
    "SELECT a.id,a.library_id,l.name,a.path,a.filename,a.extension,a.file_size,a.modified_at,a.duration,"
    "a.sample_rate,a.bit_depth,a.channels,a.description,a.scene,a.take,a.channel_names,f.path IS NOT NULL,"
    "COALESCE(u.use_count,0),a.metadata_json";
// The same columns when no list is selected: no row is a member.
constexpr const char* recordColumnsWithoutList =
    "SELECT a.id,a.library_id,l.name,a.path,a.filename,a.extension,a.file_size,a.modified_at,a.duration,"
    "a.sample_rate,a.bit_depth,a.channels,a.description,a.scene,a.take,a.channel_names,0,"
    "COALESCE(u.use_count,0),a.metadata_json";

// A plain word is looked for in each of these nine expressions. COALESCE matters for negated
// clauses: NULL LIKE gives NULL, NOT NULL is still NULL, and a row with an empty field would drop
// out of a search it should match.
constexpr std::array<const char*, 9> plainColumns{
    "a.filename",
    "COALESCE(a.description,'')",
    "COALESCE(a.scene,'')",
    "COALESCE(a.take,'')",
    "COALESCE(a.channel_names,'')",
    "COALESCE(a.metadata_search,'')",
    "a.path",
    "l.name",
    "a.extension",
};

// Checked with lumeret_exact beside the audio_fts lookup. The channel names must stay first,
// because the cheap form in appendClause replaces the expression at index 0.
constexpr std::array<const char*, 3> exactColumns{
    "COALESCE(a.channel_names,'')",
    "l.name",
    "a.extension",
};

// Trims spaces, tabs and line breaks (the White_Space set) from both ends.
QString trimmedQueryText(const QString& text) {
    // For "  rain " begin stops at 2 and end at 6, which leaves "rain". Text of blanks alone ends
    // with begin equal to end and gives an empty string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && QChar::isSpace(text[begin].unicode())) {
        ++begin;
    }
    while (end > begin && QChar::isSpace(text[end - 1].unicode())) {
        --end;
    }
    return text.mid(begin, end - begin);
}

// UCS widening compares the word as Unicode text: a canonically equivalent spelling (a KELVIN SIGN
// for K) widens like the ordinary one. The word itself always comes first.
QStringList searchAlternatives(const QString& word) {
    QStringList alternatives = UCSMetadata::searchAlternatives(word);
    const QString composed = word.normalized(QString::NormalizationForm_C);
    if (composed != word) {
        // Skips the first entry, the composed word itself: clauseWords adds composed spellings
        // later through canonicalSearchVariants, so only the widenings are needed here.
        for (const QString& widened : UCSMetadata::searchAlternatives(composed).mid(1)) {
            if (!alternatives.contains(widened)) {
                alternatives.append(widened);
            }
        }
    }
    return alternatives;
}

// Lists the words of which a row must contain at least one. An exact clause keeps just its first
// alternative, without widening or other spellings; any other clause has every alternative widened
// and each result spelled in its canonical forms. An exact clause must have an alternative.
QStringList clauseWords(const SearchTerms::Clause& clause) {
    QStringList words;
    if (clause.exact) {
        words.append(clause.alternatives.constFirst());
    } else {
        for (const QString& alternative : clause.alternatives) {
            for (const QString& widened : searchAlternatives(alternative)) {
                words.append(SearchSQL::canonicalSearchVariants(widened));
            }
        }
    }
    return words;
}

// Adds one parenthesised OR group with nine placeholders and binds the same pattern nine times,
// "%rain%" for "rain". Placeholders are positional, so text and bindings have to grow together.
void appendPlainWord(std::string& sql, QStringList& bindings, const QString& word) {
    // The word is not escaped: "%" and "_" typed by the user act as LIKE wildcards.
    const QString pattern = QLatin1Char('%') + word + QLatin1Char('%');
    sql += '(';
    for (size_t c = 0; c < plainColumns.size(); ++c) {
        if (c > 0) {
            sql += " OR ";
        }
        sql += plainColumns[c];
        sql += " LIKE ? COLLATE NOCASE";
        bindings.append(pattern);
    }
    sql += ')';
}

// Writes "(words)" or "NOT (words)", and with a candidate match "(a.id IN (...) AND (words))".
// Bindings are appended in the order their placeholders appear: match, id range, range of the
// pending rows, then the words.
void appendClause(std::string& sql, QStringList& bindings, const SearchTerms::Clause& clause,
                  const QString& candidateMatch, const SearchSQL::Candidates* candidates, bool cheap) {
    const QStringList words = clauseWords(clause);
    if (!candidateMatch.isEmpty()) {
        // Candidates only: every one is checked again by the clause's own condition below.
        const auto& range = candidates->ids;
        // Limits a candidate source to the ids from first to second, both included. All bindings
        // are strings, hence the casts back to integers.
        auto appendRange = [&](const char* column) {
            if (range) {
                sql += " AND ";
                sql += column;
                sql += " BETWEEN CAST(? AS INTEGER) AND CAST(? AS INTEGER)";
                bindings.append(QString::number(range->first));
                bindings.append(QString::number(range->second));
            }
        };
        sql += "(a.id IN (SELECT rowid FROM audio_trigram WHERE audio_trigram MATCH ?";
        bindings.append(candidateMatch);
        appendRange("rowid");
        // Libraries listed in fulltext_pending may have rows the trigram index lacks, so all their
        // rows become candidates; otherwise their matches would be missed. A row from both sources
        // does no harm inside IN.
        if (candidates->withUnindexed) {
            sql += " UNION ALL SELECT id FROM audio_files WHERE library_id IN "
                   "(SELECT library_id FROM fulltext_pending)";
            appendRange("id");
        }
        sql += ") AND ";
    }
    // Applies to the whole OR group, so a row must contain none of the words. trigramMatch gives
    // no match for a negated clause, so such a clause is not narrowed by it.
    if (clause.negated) {
        sql += "NOT ";
    }
    sql += '(';
    for (qsizetype w = 0; w < words.size(); ++w) {
        if (w > 0) {
            sql += " OR ";
        }
        const QString& word = words[w];
        if (clause.exact) {
            sql += "(a.id IN (SELECT rowid FROM audio_fts WHERE audio_fts MATCH ?) OR ";
            // The full-text query needs the word quoted as a phrase, while lumeret_exact below
            // receives it as it is.
            bindings.append(SearchSQL::ftsPhrase(word));
            for (size_t c = 0; c < exactColumns.size(); ++c) {
                if (c > 0) {
                    sql += " OR ";
                }
                // Still one placeholder and one binding, as in the ordinary branch. For NULL
                // channel names the AND gives 0 rather than NULL, so a NOT in front works as
                // usual.
                if (cheap && c == 0) {
                    // Empty text has no words: no call for the many files without channel names.
                    sql += "(a.channel_names IS NOT NULL AND lumeret_exact(a.channel_names, ?))";
                    bindings.append(word);
                    continue;
                }
                sql += "lumeret_exact(";
                sql += exactColumns[c];
                sql += ", ?)";
                bindings.append(word);
            }
            sql += ')';
        } else {
            appendPlainWord(sql, bindings, word);
        }
    }
    sql += ')';
    // Closes the parenthesis opened before the candidate lookup, under the same condition.
    if (!candidateMatch.isEmpty()) {
        sql += ')';
    }
}

}  // namespace

// A row's metadata as the record reads it: text that is not JSON is empty metadata, whose fields sort
// as empty text (json_extract would fail the whole statement on it).
#define METADATA_JSON "CASE WHEN json_valid(a.metadata_json) THEN a.metadata_json END"

// Gives the SQL for a sort column from constant text, so no user text enters ORDER BY. Missing
// values sort as empty text or 0 instead of NULL.
const char* SearchSQL::sortExpression(ResultColumn column) {
    switch (column.value()) {
    case ResultColumn::filename: return "a.filename";
    case ResultColumn::description: return "COALESCE(a.description,'')";
    // Invalid JSON, a missing key and a JSON null all come out of json_extract as NULL here, and
    // so sort as empty text.
    case ResultColumn::notes: return "COALESCE(json_extract(" METADATA_JSON ",'$.notes'),'')";
    case ResultColumn::keywords: return "COALESCE(json_extract(" METADATA_JSON ",'$.keywords'),'')";
    case ResultColumn::designer: return "COALESCE(json_extract(" METADATA_JSON ",'$.designer'),'')";
    case ResultColumn::location: return "COALESCE(json_extract(" METADATA_JSON ",'$.location'),'')";
    case ResultColumn::microphone: return "COALESCE(json_extract(" METADATA_JSON ",'$.microphone'),'')";
    case ResultColumn::library: return "l.name";
    case ResultColumn::ucsCategory: return "COALESCE(json_extract(" METADATA_JSON ",'$.category'),'')";
    case ResultColumn::ucsSubcategory: return "COALESCE(json_extract(" METADATA_JSON ",'$.subcategory'),'')";
    case ResultColumn::ucsCatID: return "COALESCE(json_extract(" METADATA_JSON ",'$.catID'),'')";
    case ResultColumn::ucsSubID: return "COALESCE(json_extract(" METADATA_JSON ",'$.subID'),'')";
    case ResultColumn::ucsFXName: return "COALESCE(json_extract(" METADATA_JSON ",'$.fxName'),'')";
    case ResultColumn::ucsIntExt: return "COALESCE(json_extract(" METADATA_JSON ",'$.intExt'),'')";
    case ResultColumn::duration: return "COALESCE(a.duration,0)";
    case ResultColumn::channels: return "COALESCE(a.channels,0)";
    case ResultColumn::channelNames: return "COALESCE(a.channel_names,'')";
    case ResultColumn::sampleRate: return "COALESCE(a.sample_rate,0)";
    case ResultColumn::bitDepth: return "COALESCE(a.bit_depth,0)";
    case ResultColumn::format: return "a.extension";
    case ResultColumn::scene: return "COALESCE(a.scene,'')";
    case ResultColumn::take: return "COALESCE(a.take,'')";
    case ResultColumn::path: return "a.path";
    case ResultColumn::useCount: return "COALESCE(u.use_count,0)";
    }
    return "a.filename";
}

#undef METADATA_JSON

namespace {

// What compose has to vary. The defaults describe the reference statement; buildFast sets the
// rest.
struct Form {
    enum class Select { records, count, ids, namedIDs } select = Select::records;
    bool cheap = false;  // the fast forms: no list join without a list, usage join only where needed
    // Borrowed for the duration of compose; null means that no clause is narrowed.
    const SearchSQL::Candidates* candidates = nullptr;
};

// Builds each search statement from the same parts, so that the reference and fast forms share
// their conditions. Bindings follow the text from left to right: list id, clauses, library ids,
// limit, offset. A new placeholder must have its binding added at the matching place.
SearchSQL::Built compose(const SearchQuery& query, const SearchTerms& terms, const Form& form,
                         std::optional<qint64> limit, std::optional<qint64> offset) {
    SearchSQL::Built built;
    std::string& sql = built.sql;
    QStringList& bindings = built.bindings;
    const bool counting = form.select == Form::Select::count;
    const bool records = form.select == Form::Select::records;
    // Without a list no row is a member; the join "ON 0" costs an index scan per row.
    const bool listJoin = query.favoriteListID || !form.cheap;

    switch (form.select) {
    case Form::Select::records:
        // The first text reads f.path and is valid only with the list join below; the second puts
        // 0 in its place.
        sql = listJoin ? recordColumns : recordColumnsWithoutList;
        break;
    case Form::Select::count: sql = "SELECT COUNT(*)"; break;
    case Form::Select::ids: sql = "SELECT a.id"; break;
    case Form::Select::namedIDs: sql = "SELECT a.id,a.filename"; break;
    }
    // The fast forms keep the files outermost (CROSS JOIN fixes the order), so that the planner
    // walks a sort index or the candidates rather than the few libraries.
    sql += form.cheap ? " FROM audio_files a CROSS JOIN libraries l ON l.id=a.library_id"
                      : " FROM audio_files a JOIN libraries l ON l.id=a.library_id";
    // The first placeholder of the statement, so its value is bound before those of the
    // conditions.
    if (query.favoriteListID) {
        sql += " LEFT JOIN favorite_list_items f ON f.path=a.path AND f.list_id=?";
        bindings.append(QString::number(*query.favoriteListID));
    } else if (listJoin) {
        sql += " LEFT JOIN favorite_list_items f ON 0";
    }
    // Only the record columns and an id list sorted by use count mention u; counts and named ids
    // do without the join.
    const bool usageJoin = records || (form.select == Form::Select::ids && query.sortColumn &&
                                       *query.sortColumn == ResultColumn::useCount);
    if (usageJoin) {
        sql += " LEFT JOIN usage_counts u ON u.path=a.path";
    }
    // An inner join: it drops files without a recents row and supplies r.used_at, which orderBy
    // uses for this scope.
    if (query.scope == SearchQuery::Scope::recent) {
        sql += " JOIN recents r ON r.path=a.path";
    }

    // Files of size 0 are left out of every search. As there is always this first condition, each
    // later one can start with AND.
    std::string conditions = "a.file_size > 0";
    // Empty query text has no clauses, and every row of the scope then matches.
    if (!terms.clauses.empty()) {
        conditions += " AND (";
        for (size_t i = 0; i < terms.clauses.size(); ++i) {
            if (i > 0) {
                conditions += " AND ";
            }
            // Matches belong to clauses by position. A shorter list or an empty entry leaves that
            // clause without narrowing.
            const QString candidate = form.candidates && i < form.candidates->matches.size()
                                          ? form.candidates->matches[i]
                                          : QString();
            appendClause(conditions, bindings, terms.clauses[i], candidate, form.candidates, form.cheap);
        }
        conditions += ')';
    }
    // Favourites without a chosen list match nothing. The reference form gets this from its join
    // on 0, where f.path is NULL; the cheap form has no f to ask and says 0 directly.
    if (query.scope == SearchQuery::Scope::favorites) {
        conditions += listJoin ? " AND f.path IS NOT NULL" : " AND 0";
    }
    // An empty set means all libraries, not none. The ids 3 and 7 give "IN (?,?)" with "3" and "7"
    // bound in that order.
    if (!query.libraryIDs.empty()) {
        conditions += " AND a.library_id IN (";
        bool first = true;
        for (qint64 id : query.libraryIDs) {  // std::set: ascending
            conditions += first ? "?" : ",?";
            bindings.append(QString::number(id));
            first = false;
        }
        conditions += ')';
    }
    sql += " WHERE ";
    sql += conditions;
    // These two shapes return unsorted and unlimited, so a caller of namedIDs must not rely on the
    // order of the rows.
    if (counting || form.select == Form::Select::namedIDs) {
        return built;
    }
    // The sort index is hidden only when at least one clause really has candidates; otherwise
    // walking it remains open to the planner.
    const bool sortCandidates = form.cheap && form.candidates && form.candidates->any();
    sql += SearchSQL::orderBy(query, sortCandidates);
    // Only records are paged, by default the first 200; the ids shape returns its whole sorted
    // list.
    if (records) {
        sql += " LIMIT ? OFFSET ?";
        bindings.append(QString::number(limit.value_or(200)));
        bindings.append(QString::number(offset.value_or(0)));
    }
    return built;
}

}  // namespace

// Every order ends in a.id, which decides between equal values. Without it, rows with the same
// name could change places between two pages, and one be shown twice or not at all.
std::string SearchSQL::orderBy(const SearchQuery& query, bool sortCandidates) {
    // A unary plus leaves the value and its collation as they are but hides the sort index, so
    // that the planner reads the candidates and sorts them rather than walking the whole index.
    std::string sql = sortCandidates ? " ORDER BY +" : " ORDER BY ";
    // A chosen column wins over both the scope and query.sort. Sorting by filename downwards gives
    // "a.filename COLLATE NOCASE DESC,a.id": the direction applies to the column, while ids still
    // ascend.
    if (query.sortColumn) {
        sql += sortExpression(*query.sortColumn);
        sql += " COLLATE NOCASE ";
        sql += query.sortAscending ? "ASC" : "DESC";
        sql += ",a.id";
    } else if (query.scope == SearchQuery::Scope::recent) {
        // Most recently used first. The alias r exists only because compose joins recents for this
        // scope.
        sql += "r.used_at DESC,a.id";
    } else {
        switch (query.sort) {
        // Relevance has no ranking of its own and shares the filename order.
        case SearchQuery::Sort::relevance:
        case SearchQuery::Sort::filename: sql += "a.filename COLLATE NOCASE,a.id"; break;
        case SearchQuery::Sort::duration: sql += "a.duration DESC,a.id"; break;
        case SearchQuery::Sort::modified: sql += "a.modified_at DESC,a.id"; break;
        }
    }
    return sql;
}

SearchTerms SearchSQL::terms(const SearchQuery& query) {
    return SearchTerms::parseLimited(trimmedQueryText(query.text)).terms;
}

// The plain form, without candidates or shortcuts. When only counting, limit and offset have no
// effect.
SearchSQL::Built SearchSQL::build(const SearchQuery& query, bool countOnly, std::optional<qint64> limit,
                                  std::optional<qint64> offset) {
    Form form;
    form.select = countOnly ? Form::Select::count : Form::Select::records;
    return compose(query, terms(query), form, limit, offset);
}

bool SearchSQL::Candidates::any() const {
    return std::any_of(matches.begin(), matches.end(), [](const QString& c) { return !c.isEmpty(); });
}

// The terms must be those of the same query, with candidates.matches in the order of their
// clauses, since compose pairs them by index. The candidates are used only during the call.
SearchSQL::Built SearchSQL::buildFast(const SearchQuery& query, const SearchTerms& terms, Shape shape,
                                      const Candidates& candidates, std::optional<qint64> limit,
                                      std::optional<qint64> offset) {
    Form form;
    form.cheap = true;
    form.candidates = &candidates;
    switch (shape) {
    case Shape::page: form.select = Form::Select::records; break;
    case Shape::count: form.select = Form::Select::count; break;
    case Shape::ids: form.select = Form::Select::ids; break;
    case Shape::namedIDs: form.select = Form::Select::namedIDs; break;
    }
    return compose(query, terms, form, limit, offset);
}

// Takes the word as given, without widening or other spellings, and applies no scope, library or
// file size condition. The libraries join is needed because l.name is among the columns searched.
SearchSQL::Built SearchSQL::plainWordIDs(const QString& word) {
    Built built;
    built.sql = "SELECT a.id FROM audio_files a JOIN libraries l ON l.id=a.library_id WHERE ";
    appendPlainWord(built.sql, built.bindings, word);
    return built;
}

// Quoting makes operators and punctuation part of the phrase instead of query syntax, and quotes
// inside are doubled: 5" gun becomes "5"" gun".
QString SearchSQL::ftsPhrase(const QString& word) {
    QString escaped = word;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The id is the last placeholder and is left for the caller to bind, at bindings.size() + 1:
// position 2 with a favourite list, 1 without. One prepared statement can thus serve many ids. The
// search conditions are not repeated, so the ids must come from a search already made.
SearchSQL::Built SearchSQL::rowByID(const SearchQuery& query) {
    Built built;
    built.sql = query.favoriteListID ? recordColumns : recordColumnsWithoutList;
    if (query.favoriteListID) {
        built.sql += " FROM audio_files a JOIN libraries l ON l.id=a.library_id"
                     " LEFT JOIN favorite_list_items f ON f.path=a.path AND f.list_id=?";
        built.bindings.append(QString::number(*query.favoriteListID));
    } else {
        built.sql += " FROM audio_files a JOIN libraries l ON l.id=a.library_id";
    }
    built.sql += " LEFT JOIN usage_counts u ON u.path=a.path WHERE a.id=?";
    return built;
}

// Builds the audio_trigram query that finds a clause's candidates; an empty result means that the
// clause cannot be narrowed. For a negated clause the candidates would be the very rows to leave
// out.
QString SearchSQL::trigramMatch(const SearchTerms::Clause& clause) {
    if (clause.exact || clause.negated) {
        return {};
    }
    // The index keeps no positions, so a word becomes some of its trigrams (at most eight, spread
    // over the word): a superset of its rows, which the clause's condition then narrows.
    constexpr qsizetype maximumTrigrams = 8;
    QStringList alternatives;
    for (const QString& word : clauseWords(clause)) {
        // A wildcard or a word of fewer than three characters has no trigram of its own.
        const QList<uint> scalars = word.toUcs4();
        // Length is counted in code points, so a character made of two UTF-16 units counts once.
        if (word.contains(QLatin1Char('%')) || word.contains(QLatin1Char('_')) || scalars.size() < 3 ||
            !word.isValidUtf16()) {
            // Gives up the whole clause, not just this word: the words are joined by OR, and rows
            // matching only this one would be missing from the candidates.
            return {};
        }
        // A word of n characters has n - 2 trigrams; "rain" has two, "rai" and "ain".
        const qsizetype available = scalars.size() - 2;
        const qsizetype taken = std::min(available, maximumTrigrams);
        QStringList trigrams;
        for (qsizetype t = 0; t < taken; ++t) {
            // Spreads the picks evenly from the first trigram to the last. Twelve characters have
            // ten trigrams, of which those at 0, 1, 2, 3, 5, 6, 7 and 9 are taken. A single
            // trigram is handled apart, as the division would be by zero.
            const qsizetype at = taken == 1 ? 0 : t * (available - 1) / (taken - 1);
            const auto* points = reinterpret_cast<const char32_t*>(scalars.constData() + at);
            const QString phrase = ftsPhrase(QString::fromUcs4(points, 3));
            // Repeats add nothing to an AND: "aaaa" yields "aaa" twice and keeps one.
            if (!trigrams.contains(phrase)) {
                trigrams.append(phrase);
            }
        }
        // A row needs all the trigrams of one word, but only one of the words: ("rai" AND "ain")
        // OR the next group.
        alternatives.append(QLatin1Char('(') + trigrams.join(QStringLiteral(" AND ")) + QLatin1Char(')'));
    }
    return alternatives.join(QStringLiteral(" OR "));
}

// Makes the file's own helper available to other code. The namespace must be spelled out, because
// the bare name would find this member and call it without end.
QStringList SearchSQL::clauseWords(const SearchTerms::Clause& clause) { return lumeret::clauseWords(clause); }

// Returns the word as typed, then its composed and decomposed forms where they differ, so that
// text stored in either form is found. A typed single-character "é" is its own composed form and
// gains only the decomposed one, which makes two entries.
QStringList SearchSQL::canonicalSearchVariants(const QString& word) {
    QStringList variants{word};
    QList<QByteArray> bytes{word.toUtf8()};
    for (QString::NormalizationForm form : {QString::NormalizationForm_C, QString::NormalizationForm_D}) {
        const QString candidate = word.normalized(form);
        const QByteArray candidateBytes = candidate.toUtf8();
        // Compared as UTF-8 bytes, so that only spellings that really differ add a search word.
        if (!bytes.contains(candidateBytes)) {
            bytes.append(candidateBytes);
            variants.append(candidate);
        }
    }
    return variants;
}

}  // namespace lumeret
