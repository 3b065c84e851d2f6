#pragma once

#include "platform/FileOps.h"

#include <QString>
#include <QStringList>

namespace lumeret {

// The result of validating an index exchange file: a private validated copy, ready to merge. The copy's
// folder belongs to this value and is removed with everything in it when the value goes.
class PreparedIndex {
public:
    PreparedIndex(FileOps::PrivateTemporaryFolder directory, qint64 externalFileCount, QStringList externalExamples,
                  qint64 libraryCount, qint64 fileCount);
    PreparedIndex(PreparedIndex&&) noexcept = default;
    PreparedIndex& operator=(PreparedIndex&&) noexcept = default;

    // "validated.sqlite" in directory().
    QString url() const;
    // Files whose path lies outside their library's folder, and the first five of their paths.
    qint64 externalFileCount() const { return externalFileCount_; }
    const QStringList& externalExamples() const { return externalExamples_; }
    qint64 libraryCount() const { return libraryCount_; }
    qint64 fileCount() const { return fileCount_; }
    QString directory() const;

private:
    FileOps::PrivateTemporaryFolder directory_;
    qint64 externalFileCount_ = 0;
    QStringList externalExamples_;
    qint64 libraryCount_ = 0;
    qint64 fileCount_ = 0;
};

}  // namespace lumeret
