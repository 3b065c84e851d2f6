#pragma once

#include "catalogue/model/ExistingAudioSnapshot.h"
#include "catalogue/model/IndexedAudioFile.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace lumeret {

class Database;

// The catalogue side of a library scan. A scan marks every row it writes with its token; finishing
// deletes the library's rows it did not see. Each call runs in one block on the database queue.
class ScanWriter {
public:
    explicit ScanWriter(Database& database) : database_(database) {}

    // Marks the library online and returns a new token. A library no longer in the catalogue, or no
    // longer the given folder's (removed, its id perhaps taken by another), is not scanned: the scan is
    // over before it began (CancellationError).
    QString beginScan(qint64 libraryID, const QString& folder = {});
    // Inserts or replaces the files (by path) in one transaction; an empty list does nothing. Under the
    // token of a scan whose library was removed since it began, nothing is written: CancellationError.
    void upsert(const std::vector<IndexedAudioFile>& files, const QString& scanToken);
    // What the catalogue stores for those of the paths it holds, keyed by path.
    QHash<QString, ExistingAudioSnapshot> existingSnapshots(const QStringList& paths);
    // In one transaction: deletes the library's rows the scan did not see, records the token as its last
    // successful scan, indexes the text of a first scan's rows and stamps the library. A row was seen
    // when it carries the token, or when its id is among `kept`: rows the scan found unchanged and left
    // as they were. Nor does a row whose path is, or lies under, one of `keptUnder` (UTF-8, as the walk
    // built them): places the scan could not read whole. A scan whose library was removed since it
    // began ends as cancelled, touching nothing.
    void finishScan(qint64 libraryID, const QString& token, const std::vector<qint64>& kept = {},
                    const std::vector<std::string>& keptUnder = {});

private:
    Database& database_;
};

}  // namespace lumeret
