#pragma once

#include "platform/CancellationError.h"

#include <QHash>
#include <QString>

namespace lumeret {

// The scans begun on a connection and not ended yet, by token. Removing a library revokes its scans in
// the block that deletes it: from then on their writes and their end are refused as a cancellation, so
// nothing of the removed folder lands under the id SQLite may give the next library. Only on the
// database queue.
class ScanTokens {
public:
    void begin(const QString& token, qint64 libraryID) { scans_.insert(token, Scan{libraryID, false}); }
    void end(const QString& token) { scans_.remove(token); }
    void revoke(qint64 libraryID) {
        for (Scan& scan : scans_) {
            if (scan.libraryID == libraryID) scan.revoked = true;
        }
    }
    // Throws CancellationError for a revoked scan. A token this connection never began passes: it is
    // not a scan's (tests and checks write under tokens of their own).
    void check(const QString& token) const {
        if (const auto scan = scans_.constFind(token); scan != scans_.constEnd() && scan->revoked) {
            throw CancellationError();
        }
    }

private:
    struct Scan {
        qint64 libraryID = 0;
        bool revoked = false;
    };
    QHash<QString, Scan> scans_;
};

}  // namespace lumeret
