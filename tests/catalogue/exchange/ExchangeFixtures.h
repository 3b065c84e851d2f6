#pragma once

#include "catalogue/CatalogueFailure.h"
#include "catalogue/store/Database.h"
#include "fixtures/TempDir.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace lumeret::testing {

// A private folder for one test that is also the process's temporary folder while the guard lives, so a
// test can prove that an operation leaves no temporary item behind.
class PrivateTemp {
public:
    PrivateTemp();
    ~PrivateTemp();
    PrivateTemp(const PrivateTemp&) = delete;
    PrivateTemp& operator=(const PrivateTemp&) = delete;

    // A folder of the test outside the temporary folder, for the test's own files.
    const std::filesystem::path& root() const { return root_; }
    QString file(const char* name) const;
    // Names of the entries of the temporary folder.
    QStringList temporaryEntries() const;

private:
    fixtures::TempDir dir_;
    std::filesystem::path root_;
    std::filesystem::path temp_;
    std::optional<QByteArray> previousTmp_;
};

// Everything the catalogue holds, table by table, as text: equal fingerprints mean equal catalogues.
QString fingerprint(Database& database);

// Creates an SQLite file with a plain read-write connection and runs the script on it.
void writeSQLite(const QString& path, const QString& script);
// The tables of an exchange file as the export writes them (user_version 7) with one library
// "/Sounds" (id 1) holding "/Sounds/a.wav", followed by extra statements.
void writeExchange(const QString& path, const QString& extra = {});

QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);
bool exists(const QString& path);

// Runs the operation and checks that it throws a CatalogueFailure with these codes and fields.
void expectFailure(const std::function<void()>& operation, const char* reason, const char* area,
                   const QMap<QString, QString>& fields);

}  // namespace lumeret::testing
