/*
 * Fills a database with pseudo-random sound files, lists and usage rows, makes search queries to
 * match, and checks SearchReader's answers against SQL run directly. generateCatalogue comes
 * first, because generateQueries draws list and library ids from the catalogue it returns. Each
 * query then goes to differencesFromReference, which runs the statements from SearchSQL as the
 * reference and compares counts and windows of rows with it. An empty list of differences means
 * agreement, and describe turns a query into one line for a failure message. Both generators take
 * a seed, so a failing case can be produced again.
 */
#include "SearchGenerator.h"

#include "catalogue/model/SoundMetadata.h"
#include "catalogue/store/SearchReader.h"
#include "catalogue/store/SearchSQL.h"

#include <sqlite3.h>

#include <random>
#include <tuple>

namespace lumeret::testing {

namespace {

// The words are picked to collide under case and Unicode folding: sharp s beside SS, a precomposed
// and a decomposed n with tilde, full-width letters, and the Kelvin sign for K. Others hold the
// LIKE wildcards % and _, or contain one another, as maletin contains tin. They are read with
// fromUtf8, so the literals must be compiled to UTF-8.
const char* const vocabulary[] = {
    "rain", "wind", "door", "Door", "metal", "wood", "crowd", "birds", "water", "gravel", "tin", "ROCKS",
    "kitchen", "Stra\u00DFe", "STRASSE", "ba\u00F1o", "ban\u0303o", "\uFF34\uFF29\uFF2E", "\u212Aelvin", "ambience",
    "100%", "a_b", "tin-box", "maletin", "zz", "\u00FC", "agua", "lluvia", "caf\u00E9", "\u0418\u0432\u0430\u043D"};
// The space is listed twice, which gives it two chances in five.
const char* const joiners[] = {" ", "-", "_", ".", " "};
// The loop that inserts libraries and the draw that assigns files to them both use a literal 4, so
// a change in length here has to be made there too.
const char* const libraryNames[] = {"Alpha", "Rain Forest", "Biblioth\u00E8que", "Zeta"};
const char* const extensions[] = {"wav", "aif", "WAV", "flac"};

// Wraps one engine that each draw advances. Adding, removing or reordering a draw therefore
// changes everything generated after it for the same seed.
class Random {
public:
    explicit Random(quint64 seed) : engine_(seed) {}
    // Gives 0 to n - 1. n must be positive: zero would divide by zero, and a negative n would turn
    // into a huge unsigned divisor. Plain modulo is used because the standard fixes the engine's
    // output but leaves the results of its distributions to each library.
    int below(int n) { return static_cast<int>(engine_() % static_cast<quint64>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    QString word() { return QString::fromUtf8(vocabulary[below(std::size(vocabulary))]); }
    // Gives between 1 and most words, since one is always taken and below(most) adds 0 to most - 1
    // further ones. words(1) is thus a single word without a joiner.
    QString words(int most) {
        QString text = word();
        for (int n = below(most); n > 0; --n) {
            text += QString::fromUtf8(joiners[below(std::size(joiners))]) + word();
        }
        return text;
    }

private:
    std::mt19937_64 engine_;
};

void execute(Database& database, const char* sql) { database.execute(sql); }

// The caller has already drawn the value by the time the chance of null is tested, so the draws
// behind it are used up even when null is bound.
void bindOptional(Statement& statement, int position, Random& random, int nullPercent, const QString& value) {
    if (random.chance(nullPercent)) {
        statement.bindText(position, std::optional<QString>());
    } else {
        statement.bindText(position, value);
    }
}

}  // namespace

// Runs as one block on the database queue and inside one transaction. The tables must already
// exist. With rows at 0 the libraries and both favourite lists are still created, so
// generateQueries can use the result.
GeneratedCatalogue generateCatalogue(Database& database, int rows, quint64 seed) {
    GeneratedCatalogue catalogue;
    Random random(seed);
    database.queue().sync([&] {
        execute(database, "BEGIN IMMEDIATE;");
        for (int l = 0; l < 4; ++l) {
            Statement insert = database.prepare("INSERT INTO libraries(name,path) VALUES(?,?);");
            insert.bindText(1, QString::fromUtf8(libraryNames[l]));
            insert.bindText(2, QStringLiteral("/lib%1").arg(l));
            database.checkDone(insert.step());
            // The row id has to be read before another insert on this handle replaces it. Pushing
            // in loop order makes catalogue.libraries[2] the id of the library at /lib2.
            catalogue.libraries.push_back(sqlite3_last_insert_rowid(database.handle()));
        }
        // seen_scan is the literal 'g' and takes no parameter, so channel_names, the seventeenth
        // column, is parameter 16.
        Statement insert = database.prepare(
            "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,duration,sample_rate,"
            "bit_depth,channels,description,scene,take,metadata_json,metadata_search,seen_scan,channel_names) "
            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,'g',?);");
        QStringList paths;
        for (int i = 0; i < rows; ++i) {
            const int library = random.below(4);
            const QString extension = QString::fromLatin1(extensions[random.below(4)]);
            // Every fifth name repeats an earlier one: ties in the name order.
            QString filename = random.words(2);
            if (!random.chance(20)) {
                filename += QStringLiteral("-%1").arg(i);
            }
            filename += QLatin1Char('.') + extension;
            // The row number in the folder keeps paths unique even when file names repeat, for
            // example /lib2/rain/f7/door.wav for row 7. The filename is appended after the arg
            // calls, so a % in it can't be taken for a placeholder.
            const QString path = QStringLiteral("/lib%1/%2/f%3/").arg(library).arg(random.word()).arg(i) + filename;
            paths.append(path);
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            // Both sides of every branch below bind their parameters, so no value carries over
            // from the previous row.
            insert.reset();
            insert.bindInt64(1, catalogue.libraries[library]);
            insert.bindText(2, path);
            insert.bindText(3, filename);
            insert.bindText(4, extension);
            insert.bindInt64(5, random.chance(5) ? 0 : 100 + random.below(1000));
            // Just twenty different times, 0 to 19, so larger catalogues are full of ties when
            // sorted by date.
            insert.bindDouble(6, random.below(20));
            if (random.chance(10)) {
                insert.bindNull(7);
            } else {
                // Durations run from 0 to 3.5 in half steps. A real zero therefore occurs beside
                // the nulls bound above, and the two can sort differently.
                insert.bindDouble(7, 0.5 * random.below(8));
            }
            insert.bindDouble(8, random.chance(50) ? 48000 : 44100);
            insert.bindInt64(9, random.chance(50) ? 24 : 16);
            insert.bindInt64(10, 1 + random.below(2));
            bindOptional(insert, 11, random, 30, random.words(4));
            bindOptional(insert, 12, random, 80, random.word());
            bindOptional(insert, 13, random, 80, QString::number(random.below(5)));
            // The JSON and the searchable text come from the same metadata object, so the two
            // columns agree. The optional fields are filled independently of each other.
            if (random.chance(40)) {
                SoundMetadata metadata;
                const QString codes[] = {QStringLiteral("WATRFlow"), QStringLiteral("DOORWood"),
                                         QStringLiteral("ROCKImpt"), QStringLiteral("RAINHvy")};
                metadata.catID = codes[random.below(4)];
                metadata.category = random.word();
                if (random.chance(50)) {
                    metadata.notes = random.words(3);
                }
                if (random.chance(50)) {
                    metadata.keywords = random.words(2);
                }
                if (random.chance(30)) {
                    metadata.designer = random.word();
                }
                if (random.chance(30)) {
                    metadata.fxName = random.words(2);
                }
                insert.bindText(14, metadata.toJson());
                insert.bindText(15, metadata.searchableText());
            } else {
                insert.bindText(14, QStringLiteral("{}"));
                insert.bindText(15, QString());
            }
            // The value holds two channel names split by a newline. Boom and Lav are not in the
            // vocabulary, so a search for them can tell whether this column is reached.
            bindOptional(insert, 16, random, 85, QStringLiteral("Boom\nLav ") + random.word());
            database.checkDone(insert.step());
        }
        for (int list = 0; list < 2; ++list) {
            Statement createList =
                database.prepare("INSERT INTO favorite_lists(name,created_at,sort_order) VALUES(?,1,?);");
            createList.bindText(1, QStringLiteral("Generated %1").arg(list));
            createList.bindInt64(2, list + 1);
            database.checkDone(createList.step());
            catalogue.lists.push_back(sqlite3_last_insert_rowid(database.handle()));
        }
        Statement member = database.prepare("INSERT OR IGNORE INTO favorite_list_items(list_id,path,added_at) VALUES(?,?,1);");
        Statement recent = database.prepare("INSERT OR IGNORE INTO recents(path,used_at) VALUES(?,?);");
        Statement used = database.prepare("INSERT OR IGNORE INTO usage_counts(path,use_count) VALUES(?,?);");
        for (const QString& path : paths) {
            // Each list is drawn separately, so a path can be in both lists, one or neither.
            for (qint64 list : catalogue.lists) {
                if (random.chance(20)) {
                    member.reset();
                    member.bindInt64(1, list);
                    member.bindText(2, path);
                    database.checkDone(member.step());
                }
            }
            if (random.chance(15)) {
                recent.reset();
                recent.bindText(1, path);
                recent.bindDouble(2, random.below(30));
                database.checkDone(recent.step());
            }
            if (random.chance(10)) {
                used.reset();
                used.bindText(1, path);
                // The count can be 0, so some files have a stored zero while most have no row at
                // all.
                used.bindInt64(2, random.below(4));
                database.checkDone(used.step());
            }
        }
        // Members and recents of files that are not in the catalogue.
        execute(database, "INSERT INTO recents(path,used_at) VALUES('/gone/x.wav',5);");
        execute(database, "COMMIT;");
    });
    return catalogue;
}

// Needs a catalogue with at least two lists, because the first two are indexed directly. The same
// catalogue, count and seed give the same queries.
std::vector<SearchQuery> generateQueries(const GeneratedCatalogue& catalogue, int count, quint64 seed) {
    Random random(seed);
    // Terms chosen for edge cases: wildcards that must count as plain characters (t%n would match
    // tin otherwise), control characters, an unclosed quote, an empty phrase, a lone minus,
    // slashes with an empty side, one-letter and two-letter words, and words found in paths,
    // extensions or library names.
    const QString special[] = {
        QStringLiteral("t%n"), QStringLiteral("a_b"), QStringLiteral("100%"), QStringLiteral("_"),
        QStringLiteral("roc\u212As"), QStringLiteral("water"), QStringLiteral("AGUA"), QStringLiteral("qzxv"),
        QStringLiteral("ra\tin"), QStringLiteral("\u0001door"), QStringLiteral("ra"), QStringLiteral("i"),
        QStringLiteral("wav"), QStringLiteral("lib1"), QStringLiteral("forest"), QStringLiteral("LAV"),
        QStringLiteral("\"tin box\""), QStringLiteral("\"stra\u00DFe\""), QStringLiteral("\"ba\u00F1o\""),
        QStringLiteral("\"door"), QStringLiteral("\"lav\""), QStringLiteral("\"\u212Aelvin\""), QStringLiteral("-"),
        QStringLiteral("door/"), QStringLiteral("/water/wind"), QStringLiteral("\"\""), QStringLiteral("boom"),
    };
    std::vector<SearchQuery> queries;
    for (int q = 0; q < count; ++q) {
        SearchQuery query;
        QStringList clauses;
        // Zero to three clauses, so about a quarter of the queries have no search text beyond
        // possible leading spaces.
        for (int c = random.below(4); c > 0; --c) {
            QString word = random.chance(30) ? special[random.below(std::size(special))] : random.word();
            // Cuts out a fragment of one to four characters to test matches inside words. The size
            // test keeps the range passed to below positive: four characters with length 4 leave
            // start 0 alone. Terms that open with a quote are left whole.
            if (random.chance(25) && word.size() > 3 && !word.startsWith(QLatin1Char('"'))) {
                const int length = 1 + random.below(4);
                word = word.mid(random.below(static_cast<int>(word.size()) - length + 1), length);
            }
            // Four of the eight outcomes leave the word as it is. Case 2 drops it and builds a new
            // quoted phrase.
            switch (random.below(8)) {
            case 0: word = QLatin1Char('-') + word; break;
            case 1: word += QLatin1Char('/') + random.word(); break;
            case 2: word = QLatin1Char('"') + random.words(1).replace(QLatin1Char('"'), QString()) + QLatin1Char('"'); break;
            case 3: word = word.toUpper(); break;
            default: break;
            }
            clauses.append(word);
        }
        query.text = (random.chance(10) ? QStringLiteral("  ") : QString()) + clauses.join(QLatin1Char(' '));
        query.scope = SearchQuery::allScopes()[random.below(3)];
        switch (random.below(4)) {
        case 0: query.favoriteListID = catalogue.lists[0]; break;
        case 1: query.favoriteListID = catalogue.lists[1]; break;
        // Queries also get an id that is not taken from the catalogue's lists, in about one case
        // in twenty. Otherwise this branch sets no list.
        case 2: if (random.chance(20)) query.favoriteListID = 999; break;
        default: break;
        }
        // Each library is drawn on its own, so the set can still end up empty, or hold all of
        // them.
        if (random.chance(30)) {
            for (qint64 library : catalogue.libraries) {
                if (random.chance(50)) {
                    query.libraryIDs.insert(library);
                }
            }
        }
        query.sort = SearchQuery::allSorts()[random.below(4)];
        if (random.chance(40)) {
            query.sortColumn = ResultColumn::allCases()[random.below(ResultColumn::caseCount)];
            query.sortAscending = random.chance(50);
        }
        queries.push_back(query);
    }
    return queries;
}

QString describe(const SearchQuery& query) {
    QStringList libraries;
    for (qint64 id : query.libraryIDs) {
        libraries.append(QString::number(id));
    }
    // The texts go into a single arg call, which replaces all markers in one pass. With chained
    // calls, a query text containing something like %2 would itself be filled in.
    return QStringLiteral("text=[%1] scope=%2 list=%3 libraries=%4 sort=%5 column=%6 %7")
        .arg(query.text, SearchQuery::rawValue(query.scope),
             query.favoriteListID ? QString::number(*query.favoriteListID) : QStringLiteral("-"), libraries.join(','),
             SearchQuery::rawValue(query.sort), query.sortColumn ? query.sortColumn->rawValue() : QStringLiteral("-"),
             query.sortAscending ? QStringLiteral("asc") : QStringLiteral("desc"));
}

namespace {

using Row = std::tuple<qint64, bool, qint64>;  // id, isFavorite, useCount

// Returns the full ordered result and writes the separately queried count to the count parameter.
// Both statements run in the same block on the queue.
std::vector<Row> referenceRows(Database& database, const SearchQuery& query, qint64& count) {
    return database.queue().syncResult([&] {
        const SearchSQL::Built counting = SearchSQL::build(query, true);
        Statement countStatement = database.prepare(counting.sql);
        for (qsizetype i = 0; i < counting.bindings.size(); ++i) {
            // Bindings are counted from 0 in the list but from 1 in SQLite.
            countStatement.bindText(static_cast<int>(i + 1), counting.bindings[i]);
        }
        // A count query that yields no row becomes -1, which no number of rows can equal, so the
        // caller reports it.
        count = countStatement.step() == SQLITE_ROW ? countStatement.int64(0) : -1;
        const SearchSQL::Built built = SearchSQL::build(query, false, 1000000000, 0);
        Statement statement = database.prepare(built.sql);
        for (qsizetype i = 0; i < built.bindings.size(); ++i) {
            statement.bindText(static_cast<int>(i + 1), built.bindings[i]);
        }
        std::vector<Row> rows;
        while (statement.step() == SQLITE_ROW) {
            // Positions 16 and 17 depend on the order of columns that SearchSQL selects and must
            // change along with it.
            rows.emplace_back(statement.int64(0), statement.int64(16) != 0, statement.int64(17));
        }
        return rows;
    });
}

}  // namespace

// Compares id, favourite flag, use count and row order; other fields of the records are not
// checked. The variant picks the order of calls by its remainder, so 7 behaves as 1. Passing false
// for throughIndex just skips the load here and doesn't unload an index loaded earlier.
QStringList differencesFromReference(Database& database, const SearchQuery& query, int variant, bool throughIndex) {
    QStringList differences;
    if (throughIndex) {
        SearchReader(database).loadIndex();
        if (!SearchReader(database).indexIsCurrent()) {
            differences.append(QStringLiteral("the index is not current after a load"));
        }
    }
    qint64 referenceCount = 0;
    const std::vector<Row> reference = referenceRows(database, query, referenceCount);
    if (referenceCount != static_cast<qint64>(reference.size())) {
        differences.append(QStringLiteral("reference count %1, rows %2").arg(referenceCount).arg(reference.size()));
    }
    const auto total = static_cast<qint64>(reference.size());
    constexpr qint64 window = 200;
    // Both offsets are rounded down to a multiple of the window. With 950 rows, middle is 400 and
    // last is 800. The - 1 matters for exact multiples: 400 rows give 200 as the last window,
    // where 400 would be an empty one. Below 400 rows middle is 0, so the first window is read
    // twice.
    const qint64 middle = (total / 2) / window * window;
    const qint64 last = total > 0 ? (total - 1) / window * window : 0;

    auto checkWindow = [&](qint64 offset) {
        const std::vector<AudioRecord> rows = SearchReader(database).results(query, offset, window);
        // A full window, or what remains at the end: with 950 rows, offset 800 should give 150.
        const qint64 expected = std::max<qint64>(0, std::min(window, total - offset));
        if (static_cast<qint64>(rows.size()) != expected) {
            differences.append(QStringLiteral("window %1: %2 rows, reference %3").arg(offset).arg(rows.size()).arg(expected));
            // Stopping here keeps the loop below from indexing past the end of the reference when
            // too many rows came back.
            return;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row found{rows[i].id, rows[i].isFavorite, rows[i].useCount};
            if (found != reference[static_cast<size_t>(offset) + i]) {
                differences.append(QStringLiteral("window %1 row %2: id %3, reference id %4")
                                       .arg(offset).arg(i).arg(rows[i].id)
                                       .arg(std::get<0>(reference[static_cast<size_t>(offset) + i])));
                // Reports just the first mismatch in a window, since one misplaced row would
                // usually shift all that follow.
                return;
            }
        }
    };
    auto checkCount = [&] {
        const qint64 count = SearchReader(database).resultCount(query, [] { return false; });
        if (count != total) {
            differences.append(QStringLiteral("count %1, reference %2").arg(count).arg(total));
        }
    };
    // Each check makes a new SearchReader, so the order matters only through what earlier calls
    // leave behind outside that object. Every order includes the count and the first window.
    switch (variant % 3) {
    case 0:  // as the results model reads: first window, count, then later windows
        checkWindow(0);
        checkCount();
        checkWindow(middle);
        checkWindow(last);
        break;
    case 1:  // a later window before any count
        checkWindow(last);
        checkWindow(middle);
        checkCount();
        checkWindow(0);
        break;
    default:  // the count first
        checkCount();
        checkWindow(middle);
        checkWindow(0);
        break;
    }
    return differences;
}

}  // namespace lumeret::testing
