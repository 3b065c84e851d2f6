/*
 * Gives the exchange tests a private folder, small files built on demand, and checks that compare
 * whole states rather than single values. A PrivateTemp points TMPDIR at its own folder for its
 * lifetime, so TMPDIR is state shared with the whole process and the guard must outlive the
 * operation under test. The SQLite writers build input through a raw connection, independent of
 * the reader being tested. Helpers that cannot do their work throw std::runtime_error, while
 * expectFailure records mismatches in the running test and lets it continue.
 */
#include "ExchangeFixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <stdexcept>

namespace lumeret::testing {

// Both folders must exist before TMPDIR changes, because code that asks for a temporary folder
// expects to be able to create files in it. They are siblings, so a test's own files do not show
// up in temporaryEntries().
PrivateTemp::PrivateTemp() : dir_("lumeret-c3") {
    root_ = dir_.path() / "files";
    temp_ = dir_.path() / "tmp";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(temp_);
    if (const char* previous = std::getenv("TMPDIR")) {
        // The value is copied because setenv may invalidate the pointer that getenv returned.
        previousTmp_ = QByteArray(previous);
    }
    ::setenv("TMPDIR", temp_.c_str(), 1);
}

// An empty optional means TMPDIR was not set before, so it is removed again; setting it to empty
// text would leave a different environment behind.
PrivateTemp::~PrivateTemp() {
    if (previousTmp_) {
        ::setenv("TMPDIR", previousTmp_->constData(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

QString PrivateTemp::file(const char* name) const { return QString::fromStdString((root_ / name).string()); }

QStringList PrivateTemp::temporaryEntries() const {
    return QDir(QString::fromStdString(temp_.string())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The tables are read inside one queue job, so other jobs on that queue cannot change them
// halfway. Ordering by rowid makes the text repeatable, and it also means that a row stored again
// under another rowid can change the fingerprint.
QString fingerprint(Database& database) {
    return database.queue().syncResult([&] {
        QString text;
        for (const char* table : {"library_groups", "libraries", "audio_files", "favorite_lists", "favorite_list_items",
                                  "recents", "usage_counts", "audio_fts"}) {
            Statement rows = database.prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid;");
            text += QLatin1String(table) + QLatin1Char('\n');
            while (rows.step() == SQLITE_ROW) {
                const int count = sqlite3_column_count(rows.get());
                for (int column = 0; column < count; ++column) {
                    // NULL gets a marker of its own, so a column changing from NULL to empty text
                    // is noticed: the row (1, NULL) becomes "1|<null>|" and (1, '') becomes "1||".
                    text += rows.isNull(column) ? QStringLiteral("<null>") : rows.text(column);
                    text += QLatin1Char('|');
                }
                text += QLatin1Char('\n');
            }
        }
        return text;
    });
}

void writeSQLite(const QString& path, const QString& script) {
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it must still be
        // closed. Closing a null pointer does nothing.
        sqlite3_close(connection);
        throw std::runtime_error("cannot create fixture database");
    }
    char* message = nullptr;
    // Fixtures need no durability; without syncs many small statements stay fast.
    sqlite3_exec(connection, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    const int result = sqlite3_exec(connection, script.toUtf8().constData(), nullptr, nullptr, &message);
    // The message belongs to SQLite and is null on success, so it is copied before being freed.
    // The connection is closed before the throw, so a failed script leaks neither.
    const std::string error = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(connection);
    if (result != SQLITE_OK) {
        throw std::runtime_error("fixture script failed: " + error);
    }
}

// The columns have no types, so values keep the type they are inserted with. The extra statements
// run last, in the same script, and may therefore change the rows or add to the tables created
// here.
void writeExchange(const QString& path, const QString& extra) {
    writeSQLite(path,
                QStringLiteral(
                    "PRAGMA user_version=7;"
                    "CREATE TABLE library_groups(id,name,sort_order);"
                    "CREATE TABLE libraries(id,name,path,is_online,last_scan,group_id,sort_order);"
                    "CREATE TABLE audio_files(id,library_id,path,filename,extension,file_size,modified_at,duration,"
                    "sample_rate,bit_depth,channels,description,scene,take,channel_names,metadata_json,metadata_search,"
                    "seen_scan);"
                    "INSERT INTO libraries VALUES(1,'FX','/Sounds',1,100.5,NULL,0);"
                    "INSERT INTO audio_files VALUES(1,1,'/Sounds/a.wav','a.wav','wav',10,5.0,1.0,48000.0,24,2,"
                    "'rain',NULL,NULL,NULL,NULL,NULL,'token');") +
                    extra);
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read fixture file");
    }
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure too, so a test never continues with part of its input.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write fixture file");
    }
}

// The link itself is examined, not its target, so a dangling symbolic link counts as existing.
bool exists(const QString& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(QFile::encodeName(path).toStdString(), ignored).type() !=
           std::filesystem::file_type::not_found;
}

// The field map is compared as a whole: a missing, additional or different field fails the check.
// The stage must be validate in each case, and an error derived from std::exception but of another
// type is reported with its text instead of ending the test.
void expectFailure(const std::function<void()>& operation, const char* reason, const char* area,
                   const QMap<QString, QString>& fields) {
    try {
        operation();
        ADD_FAILURE() << "no error, expected " << reason;
    } catch (const CatalogueFailure& failure) {
        EXPECT_EQ(failure.reason(), fromRawValue<DiagnosticReason>(QString::fromLatin1(reason)));
        EXPECT_EQ(failure.area(), fromRawValue<DiagnosticArea>(QString::fromLatin1(area)));
        EXPECT_EQ(failure.stage(), DiagnosticStage::validate);
        EXPECT_EQ(failure.fields(), fields) << failure.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error " << other.what() << ", expected " << reason;
    }
}

}  // namespace lumeret::testing
