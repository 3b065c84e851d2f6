#pragma once

#include <QString>
#include <QStringList>

namespace lumeret {

// Metadata of a source file that a transfer copy cannot carry over intact.
struct WAVMetadataIssue {
    QString reason;  // snake_case code such as "invalid_ixml"
    QStringList affectedFields;
    QStringList preservedFields;
    QStringList lostFields;

    friend bool operator==(const WAVMetadataIssue& a, const WAVMetadataIssue& b);
    friend bool operator!=(const WAVMetadataIssue& a, const WAVMetadataIssue& b) { return !(a == b); }
};

}  // namespace lumeret
