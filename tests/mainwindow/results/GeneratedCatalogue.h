/*
 * Fills a catalogue database with predictable rows and, on request, creates matching empty files
 * on disk. The library is added first because each row refers to its id; the rows then go in on
 * the database's queue, and the files follow once the transaction is committed. The library's id
 * is returned.
 */
#pragma once

#include "catalogue/store/Database.h"
#include "catalogue/model/LibraryRoot.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/Statement.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <set>

namespace lumeret::testing {

// A catalogue on disk filled with generated rows "sound-<i>.wav" in one library. Files are created
// for every row but those in `missing`, so missing-file marks can be seen.
inline qint64 fillCatalogue(Database& database, const QString& folder, int rows, const std::set<int>& missing = {},
                            bool createFiles = true) {
    const LibraryRoot library = LibraryStore(database).addLibrary(QStringLiteral("Field Recordings"), folder, std::nullopt);
    static const char* const categories[] = {"AMBIENCE", "DOORS", "WEATHER", "VEHICLES"};
    static const char* const subcategories[] = {"URBAN", "WOOD", "RAIN", "CAR"};
    database.queue().sync([&] {
        // One transaction for all rows spares a commit for each insert.
        database.execute("BEGIN IMMEDIATE;");
        Statement insert = database.prepare(
            "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,duration,sample_rate,"
            "bit_depth,channels,description,scene,take,metadata_json,metadata_search,seen_scan,channel_names) "
            "VALUES(?,?,?,'wav',100,1.0,?,?,24,?,?,NULL,NULL,?,'','fixture',NULL);");
        for (int i = 0; i < rows; ++i) {
            // Padded to six digits, so row 42 is sound-000042.wav and name order equals row order
            // below a million. The file loop must build the same name.
            const QString name = QStringLiteral("sound-%1.wav").arg(i, 6, 10, QLatin1Char('0'));
            const QString path = folder + QLatin1Char('/') + name;
            // Picks category and subcategory together: row 6 gives 2, WEATHER with RAIN.
            const int kind = i % 4;
            // The statement is reused, and SQLite needs it reset before new values are bound.
            insert.reset();
            insert.bindInt64(1, library.id);
            insert.bindText(2, path);
            insert.bindText(3, name);
            // Runs from 1.25 to 90.25 seconds and repeats every 90 rows.
            insert.bindDouble(4, 1.25 + (i % 90));
            insert.bindDouble(5, i % 3 == 0 ? 44100.0 : 48000.0);
            insert.bindInt64(6, i % 5 == 0 ? 1 : 2);
            insert.bindText(7, QStringLiteral("generated take %1").arg(i));
            insert.bindText(8, QStringLiteral("{\"category\":\"%1\",\"subcategory\":\"%2\",\"fxName\":\"Take %3\"}")
                                   .arg(QLatin1String(categories[kind]), QLatin1String(subcategories[kind]))
                                   .arg(i));
            database.checkDone(insert.step());
        }
        database.execute("COMMIT;");
    });
    if (createFiles) {
        QDir().mkpath(folder);
        for (int i = 0; i < rows; ++i) {
            // The row stays in the catalogue without a file.
            if (missing.count(i)) continue;
            QFile file(folder + QStringLiteral("/sound-%1.wav").arg(i, 6, 10, QLatin1Char('0')));
            // Opening for writing creates an empty file, which the destructor closes.
            file.open(QIODevice::WriteOnly);
        }
    }
    return library.id;
}

}  // namespace lumeret::testing
