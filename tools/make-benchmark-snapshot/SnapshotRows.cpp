/*
 * Fills a new catalogue database with invented sound rows whose search counts are known
 * beforehand. Rows are first built in memory, mixing the counted kinds with fillers and dealing
 * them out to the libraries in turn, then stored as one scan per library. A favourite list and
 * recent uses follow, which need the stored paths, and then the benchmark searches are counted.
 * The totals are compared with the expected constants after the database has been closed. Choices
 * come from one seeded sequence, so adding or removing a draw changes the rows after it.
 */
#include "SnapshotRows.h"

#include "catalogue/model/IndexedAudioFile.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/FavoriteListStore.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/store/SearchReader.h"

#include <QFileInfo>

#include <array>
#include <stdexcept>
#include <vector>

namespace lumeret::benchmarkinputs {

namespace {

// Kinds of rows, with how many of each; every other row is a filler. Words are chosen so that no
// kind's text holds another kind's search word ("rain", "door", "wind", "water", "agua", "perro"), and
// file names so that the first window of each benchmark search differs from every other one's.
struct Kind {
    const char* prefix;       // file name start
    const char* description;  // before the running number
    int count;
};
// The four rain kinds add up to 1414 and the two door kinds to 2262. writeSnapshot compares the
// search counts with rainSounds and doorSounds, so a changed count or a new kind with either word
// must go together with those constants.
constexpr std::array kinds {
    Kind {"RAIN_Steady", "rain ambience steady on leaves", 600},
    Kind {"RAIN_Roof", "heavy rain on a tin roof", 400},
    Kind {"RAIN_Gusts", "rain with wind gusts", 214},
    Kind {"RAIN_Lluvia", "lluvia rain fine drizzle", 200},
    Kind {"DOOR_Wood", "wooden door open close", 1500},
    Kind {"DOOR_Metal", "metal door slam", 762},
    Kind {"AQUA_Drip", "water drip in a cave", 900},
    Kind {"AGUA_Corriente", "agua corriente arroyo", 650},
    Kind {"PERRO_Ladrando", "perro ladrando lejos", 420},
    Kind {"WIND_Trees", "wind through trees", 500},
    Kind {"TIN_Can", "tin can hit", 300},
    Kind {"KVELMO_Voice", "K'Velmo creature voice", 25},
    Kind {"BANO_Publico", "ba\u00f1o publico eco", 40},
};
// Neither these words nor the adjectives and nouns below contain "rain" or "door"; a filler that
// did could push the checked counts too high.
constexpr std::array fillerWords {"ABACUS", "METAL", "WOOD", "CROWD", "BIRDS", "ENGINE", "GLASS", "PAPER", "CLOTH",
                                   "FOOTSTEPS", "KEYS", "MACHINE", "BELL"};
constexpr std::array adjectives {"distant", "close", "heavy", "light", "steady", "bright", "dark", "soft",
                                 "hard", "slow", "fast", "low", "high", "short", "long", "muffled"};
constexpr std::array nouns {"hit", "pass", "loop", "texture", "impact", "layer", "drone", "burst", "roomtone"};

struct Library {
    const char* name;
    const char* path;
};
// Rows are dealt out by running number modulo the number of libraries, so row 0 goes to the first
// and row 5 to the second. Reordering or adding entries moves rows to other folders.
constexpr std::array libraries {
    Library {"Field Recordings", "/Volumes/Bench SFX/Field Recordings"},
    Library {"Foley Sessions", "/Volumes/Bench SFX/Foley Sessions"},
    Library {"Coleccion Sur", "/Volumes/Bench SFX/Coleccion Sur"},
    Library {"Design Layers", "/Volumes/Bench SFX/Design Layers"},
};

// A fixed sequence, the same on every run.
struct Sequence {
    // The state wraps at 64 bits. next() returns the upper 31 bits, because the low bits of such a
    // generator repeat after short periods and would show up in the small moduli used below.
    quint64 state = 0x9E3779B97F4A7C15ull;
    unsigned next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>(state >> 33);
    }
};

// Builds one row without touching the disk. The running number i is part of the file name, as in
// RAIN_Roof_000042.wav, which keeps paths distinct even when stems repeat.
IndexedAudioFile row(qint64 libraryID, const QString& folder, const QString& stem, const QString& description, int i,
                     Sequence& sequence) {
    IndexedAudioFile file;
    file.libraryID = libraryID;
    file.filename = stem + QStringLiteral("_") + QString::number(i).rightJustified(6, QLatin1Char('0')) +
                    QStringLiteral(".wav");
    file.path = folder + QLatin1Char('/') + file.filename;
    file.fileExtension = QStringLiteral("wav");
    // Repeated entries act as weights: half the rows are expected to be stereo, and 48 kHz and
    // 24-bit are twice as likely as each alternative.
    static constexpr std::array channelChoices {1, 2, 2, 2, 4, 6};
    const int channels = channelChoices[sequence.next() % channelChoices.size()];
    static constexpr std::array rates {44100.0, 48000.0, 48000.0, 96000.0};
    static constexpr std::array depths {16, 24, 24, 32};
    file.sampleRate = rates[sequence.next() % rates.size()];
    file.bitDepth = depths[sequence.next() % depths.size()];
    file.channels = channels;
    // Runs from 0.25 s to just under 120.25 s in steps of 1/4000 s.
    file.duration = 0.25 + static_cast<double>(sequence.next() % 480000) / 4000.0;
    // The size an uncompressed WAV would have with a 44-byte header. One second of 48 kHz stereo
    // at 24 bits gives 48000 * 2 * 3 + 44 = 288044. Duration, rate and depth must already be set,
    // as they are read back here.
    file.fileSize = static_cast<qint64>(*file.duration * *file.sampleRate) * channels * (*file.bitDepth / 8) + 44;
    // Counted from a fixed base rather than the current time, so the dates do not depend on when
    // the snapshot is made.
    file.modifiedAt = 1700000000.0 + static_cast<double>(sequence.next() % 50000000);
    file.description = description + QLatin1Char(' ') + QString::number(i);
    // The draw happens for stereo rows alone, so the number of values a row takes from the
    // sequence varies with its channels.
    if (channels == 2 && sequence.next() % 3 == 0) {
        file.channelNames = {QStringLiteral("Boom"), QStringLiteral("Lav")};
    } else if (channels == 6) {
        file.channelNames = {QStringLiteral("L"), QStringLiteral("R"), QStringLiteral("C"),
                             QStringLiteral("LFE"), QStringLiteral("Ls"), QStringLiteral("Rs")};
    }
    // About one row in seven gets a scene, 0 to 96, and a take, 1 to 9; the others leave both
    // unset.
    if (sequence.next() % 7 == 0) {
        file.scene = QStringLiteral("Scene ") + QString::number(i % 97);
        file.take = QString::number(1 + i % 9);
    }
    return file;
}

// Sets nothing but the text, leaving the other query fields at their defaults. Empty text is
// expected to count the whole catalogue.
qint64 count(SearchReader& search, const QString& text) {
    SearchQuery query;
    query.text = text;
    return search.resultCount(query);
}

}  // namespace

nlohmann::json writeSnapshot(const QString& path) {
    // Rows already in a file would add to the counts checked at the end, so an existing file is
    // refused. This also applies to a file left by a run whose counts did not match.
    if (QFileInfo::exists(path)) {
        throw std::runtime_error("the snapshot file exists already; nothing was written");
    }
    nlohmann::json counts = nlohmann::json::object();
    {
        // The enclosing block ends the life of the database and its stores before the counts are
        // checked.
        Database database(path);
        LibraryStore libraryStore(database);
        std::vector<LibraryRoot> roots;
        for (const Library& library : libraries) {
            roots.push_back(libraryStore.addLibrary(QString::fromUtf8(library.name), QString::fromUtf8(library.path), {}));
        }
        // Indexed like roots, which has the order of libraries.
        std::vector<std::vector<IndexedAudioFile>> rows(roots.size());
        Sequence sequence;
        int made = 0;
        // made is both the running number in the row and the choice of library, so it must go up
        // by exactly one per row.
        const auto add = [&](const QString& stem, const QString& description) {
            const size_t library = static_cast<size_t>(made) % roots.size();
            rows[library].push_back(row(roots[library].id, roots[library].path, stem, description, made, sequence));
            ++made;
        };
        int kinded = 0;
        for (const Kind& kind : kinds) {
            kinded += kind.count;
        }
        // Kinds spread evenly among the fillers, so every window of a search holds a mix.
        std::vector<int> remaining;
        for (const Kind& kind : kinds) {
            remaining.push_back(kind.count);
        }
        // Needs snapshotSounds to be at least the sum of the kinds, 6511 at present; with less,
        // the loop would stop before all kinds are used up.
        const int fillers = snapshotSounds - kinded;
        int fillerIndex = 0;
        size_t nextKind = 0;
        while (made < snapshotSounds) {
            // A kind is taken about one time in ten while both sorts remain, and without a draw
            // once the fillers are used up. The kinds and fillers left add up to the rows still to
            // make, so both run out together.
            const bool takeKind = kinded > 0 && (fillerIndex >= fillers || sequence.next() % 100 < 10);
            if (takeKind) {
                // Passes over used-up kinds. It ends because kinded above zero means some kind
                // still has rows left. Kinds take turns, so after 25 rounds the smallest drops out
                // and the others go on.
                while (remaining[nextKind % kinds.size()] == 0) {
                    ++nextKind;
                }
                const Kind& kind = kinds[nextKind % kinds.size()];
                --remaining[nextKind % kinds.size()];
                ++nextKind;
                --kinded;
                add(QString::fromUtf8(kind.prefix), QString::fromUtf8(kind.description));
            } else {
                // Drawn once, so file name and description share the word. The adjectives are
                // drawn separately and may differ, as in METAL_close with "metal heavy hit".
                const QString word = QString::fromLatin1(fillerWords[sequence.next() % fillerWords.size()]);
                add(word + QLatin1Char('_') + QString::fromLatin1(adjectives[sequence.next() % adjectives.size()]),
                    word.toLower() + QLatin1Char(' ') + QString::fromLatin1(adjectives[sequence.next() % adjectives.size()]) +
                        QLatin1Char(' ') + QString::fromLatin1(nouns[sequence.next() % nouns.size()]));
                ++fillerIndex;
            }
        }
        ScanWriter writer(database);
        for (size_t library = 0; library < roots.size(); ++library) {
            // The token from beginScan ties the three calls together, so each library's rows must
            // be stored between its own begin and finish.
            const QString token = writer.beginScan(roots[library].id);
            writer.upsert(rows[library], token);
            writer.finishScan(roots[library].id, token);
        }

        // A list of the snapshot's own and a few recent sounds, as a catalogue in use has them.
        FavoriteListStore lists(database);
        QStringList picks;
        for (size_t i = 0; i < 60; ++i) {
            // Takes every seventh position while cycling through the libraries: i = 5 picks row 35
            // of the second. The highest index is 413, so each library needs at least 414 rows.
            picks << rows[i % rows.size()][i * 7].path;
        }
        lists.createFavoriteList(QStringLiteral("Snapshot picks"), picks);
        // The first 30 picks are marked, so the recent sounds are also in the favourite list.
        for (int i = 0; i < 30; ++i) {
            lists.markUsed(picks[i]);
        }

        SearchReader search(database);
        // Counted after all rows are stored. The search text is also the key in the returned
        // object.
        for (const char* text : {"", "rain", "agua", "door", "perro", "\"tin\"", "rain -wind", "door/water"}) {
            counts[text] = count(search, QString::fromUtf8(text));
        }
        // A catalogue at rest: the write-ahead log folded back into the file.
        database.queue().sync([&] { database.execute("PRAGMA wal_checkpoint(TRUNCATE);"); });
    }
    const auto expectCount = [&](const char* text, qint64 expected) {
        // Works for texts counted above; any other key would hold null, and reading it as a number
        // would throw a JSON type error instead of this message.
        if (counts[text].get<qint64>() != expected) {
            throw std::runtime_error(std::string("the search \"") + text + "\" counts " +
                                     std::to_string(counts[text].get<qint64>()) + ", not " + std::to_string(expected));
        }
    };
    expectCount("", snapshotSounds);
    expectCount("rain", rainSounds);
    expectCount("door", doorSounds);
    return counts;
}

}  // namespace lumeret::benchmarkinputs
