#pragma once
// The search benchmarks' catalogue: rows of one library named after eight words, with plain or varied
// descriptions, generated the same way on every run.
#include "catalogue/store/Database.h"
#include "catalogue/store/Statement.h"

#include <QString>

#include <sqlite3.h>

namespace lumeret::bench {

inline const char* const words[] = {"rain", "wind", "door", "car", "metal", "wood", "crowd", "birds"};
inline const char* const adjectives[] = {"distant", "close", "heavy", "light", "steady", "gusty", "interior", "exterior",
                                  "muffled", "bright", "dark", "wet", "dry", "slow", "fast", "low"};
inline const char* const nouns[] = {"ambience", "loop", "hit", "pass", "roomtone", "texture", "impact", "layer", "drone", "burst"};
inline const char* const extras[] = {"tin roof", "water drip", "metal creak", "wind gust", "door knock", "glass clink"};

// The texts the search benchmark measures (the typing burst types a, am, amb, ambi); the catalogue
// tests compare every one of them with the reference statement.
inline const char* const queryTexts[] = {"rain", "door ambience", "rain -wind", "door/water", "\"tin\"", "qzxvkw",
                                         "ra", "", "a", "am", "amb", "ambi", "ambience", "zzqqxx"};
inline constexpr int measuredQueryCount = 8;  // the first ones are timed one by one

// The budget fixture's rows ("word ambience i"), or with varied descriptions for the large catalogue.
inline void buildSearchCatalogue(Database& database, int rows, bool varied) {
    database.queue().sync([&] {
        database.execute("INSERT INTO libraries(name,path) VALUES('Budget','/tmp/lumeret-budget');");
        const qint64 library = sqlite3_last_insert_rowid(database.handle());
        database.execute("BEGIN IMMEDIATE;");
        Statement insert = database.prepare(
            "INSERT INTO audio_files(library_id,path,filename,extension,file_size,modified_at,duration,sample_rate,"
            "bit_depth,channels,description,scene,take,metadata_json,metadata_search,seen_scan,channel_names) "
            "VALUES(?,?,?,'wav',100,1.0,1.5,48000,24,2,?,NULL,NULL,'{}','','bench-scan',NULL);");
        quint64 state = 0x9E3779B97F4A7C15ull;
        auto next = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<unsigned>(state >> 33);
        };
        for (int i = 0; i < rows; ++i) {
            const QString word = QLatin1String(words[i % 8]);
            const QString name = word + QLatin1Char('-') + QString::number(i) + QStringLiteral(".wav");
            QString description;
            if (varied) {
                description = word + QLatin1Char(' ') + QLatin1String(adjectives[next() % 16]) + QLatin1Char(' ') +
                              QLatin1String(nouns[next() % 10]);
                if (next() % 16 == 0) {
                    description += QLatin1Char(' ') + QLatin1String(extras[next() % 6]);
                }
                description += QLatin1Char(' ') + QString::number(i);
            } else {
                description = word + QStringLiteral(" ambience ") + QString::number(i);
            }
            insert.reset();
            insert.bindInt64(1, library);
            insert.bindText(2, QStringLiteral("/tmp/lumeret-budget/") + name);
            insert.bindText(3, name);
            insert.bindText(4, description);
            database.checkDone(insert.step());
        }
        database.execute("COMMIT;");
        // A catalogue at rest: the write-ahead log folded back into the file.
        database.execute("PRAGMA wal_checkpoint(TRUNCATE);");
    });
}

}  // namespace lumeret::bench
