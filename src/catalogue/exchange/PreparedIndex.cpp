/*
 * Takes over the private folder and the counts found by validation, and derives the copy's
 * location from that folder on each call instead of storing it.
 */
#include "catalogue/exchange/PreparedIndex.h"

#include <QFile>

namespace lumeret {

PreparedIndex::PreparedIndex(FileOps::PrivateTemporaryFolder directory, qint64 externalFileCount,
                             QStringList externalExamples, qint64 libraryCount, qint64 fileCount)
    : directory_(std::move(directory)),
      externalFileCount_(externalFileCount),
      externalExamples_(std::move(externalExamples)),
      libraryCount_(libraryCount),
      fileCount_(fileCount) {}

// The path's native bytes go through decodeName, Qt's conversion for file names.
QString PreparedIndex::directory() const { return QFile::decodeName(directory_.path().c_str()); }

QString PreparedIndex::url() const { return directory() + QStringLiteral("/validated.sqlite"); }

}  // namespace lumeret
