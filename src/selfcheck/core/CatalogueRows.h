#pragma once

#include "catalogue/model/IndexedAudioFile.h"

#include <QString>

#include <vector>

namespace lumeret {

class Database;

namespace SelfCheck {

// A row of the checks' catalogues: the WAV `filename` in `folder`, 48 kHz, 24 bits, modified at 1.0,
// without scene, take, channel names or sound metadata. The path names a catalogue row only; no file
// is made for it.
IndexedAudioFile catalogueRow(qint64 libraryID, const QString& folder, const QString& filename, qint64 fileSize,
                              double duration, qint64 channels, const QString& description);

// One whole scan of a library: begin, write the rows under the scan's token, finish, which removes
// the library's rows the scan did not write.
void scanRows(Database& database, qint64 libraryID, const std::vector<IndexedAudioFile>& rows);

}  // namespace SelfCheck

}  // namespace lumeret
