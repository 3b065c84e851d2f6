/*
 * Builds catalogue rows with fixed technical values and stores them through a complete scan, so a
 * check can fill a library without audio on disk.
 */
#include "selfcheck/core/CatalogueRows.h"

#include "catalogue/store/ScanWriter.h"

namespace lumeret::SelfCheck {

IndexedAudioFile catalogueRow(qint64 libraryID, const QString& folder, const QString& filename, qint64 fileSize,
                              double duration, qint64 channels, const QString& description) {
    IndexedAudioFile row;
    row.libraryID = libraryID;
    row.path = folder + QLatin1Char('/') + filename;
    row.filename = filename;
    row.fileExtension = QStringLiteral("wav");
    row.fileSize = fileSize;
    row.modifiedAt = 1.0;
    row.duration = duration;
    row.sampleRate = 48000;
    row.bitDepth = 24;
    row.channels = channels;
    row.description = description;
    return row;
}

void scanRows(Database& database, qint64 libraryID, const std::vector<IndexedAudioFile>& rows) {
    ScanWriter writer(database);
    // upsert() and finishScan() need this same token: under another one, the rows just written
    // would count as left over and be removed.
    const QString token = writer.beginScan(libraryID);
    writer.upsert(rows, token);
    writer.finishScan(libraryID, token);
}

}  // namespace lumeret::SelfCheck
