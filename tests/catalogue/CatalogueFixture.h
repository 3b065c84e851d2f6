#pragma once

#include "catalogue/model/SoundMetadata.h"
#include "catalogue/store/Database.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace lumeret::testing {

// One audio_files row; the defaults make a plain, non-empty file.
struct FileRow {
    qint64 libraryID = 0;
    QString path;
    std::optional<QString> filename;  // default: last component of path
    QString extension = QStringLiteral("wav");
    qint64 fileSize = 100;
    double modifiedAt = 1.0;
    std::optional<double> duration = 1.5;
    std::optional<QString> description;
    std::optional<QString> scene;
    std::optional<QString> take;
    QStringList channelNames;
    std::optional<SoundMetadata> metadata;
    std::optional<QString> rawMetadataJson;  // stored as given, overriding metadata
};

inline FileRow fileRow(qint64 libraryID, const QString& path) {
    FileRow row;
    row.libraryID = libraryID;
    row.path = path;
    return row;
}

qint64 addLibrary(Database& database, const QString& name, const QString& path);
qint64 addFile(Database& database, const FileRow& row);
// Runs SQL text on the database queue.
void run(Database& database, const char* sql);
// The first column of the first row of a query, as text (empty when NULL or no row).
QString scalar(Database& database, const char* sql);
qint64 scalarInt(Database& database, const char* sql);
// The first column of every row of a query, as text.
QStringList column(Database& database, const char* sql);
// Runs SQL text on a file through a plain connection of its own, as another program would; throws on failure.
void rawExecute(const std::string& file, const std::string& sql);
// Runs SQL text on a write-ahead-logged file of its own and leaves at `file` what a writer killed
// before folding its log into the file leaves: the file, its log (holding the changes) and its index.
void writeWithLogLeftOver(const std::string& file, const std::string& sql);
// The file's bytes; empty when it cannot be read.
QByteArray fileBytes(const std::string& file);

}  // namespace lumeret::testing
