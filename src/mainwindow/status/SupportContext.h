#pragma once

#include "diagnostics/DiagnosticDetails.h"

#include <QString>

namespace lumeret {

// The window's state that a support report is read against: recorded as "support_context_captured".
struct SupportContext {
    qint64 resultCount = 0;
    qint64 libraries = 0;
    qint64 onlineCount = 0;
    qint64 offlineCount = 0;
    bool searchWaiting = false;
    QString committedSearchText;
    QString transferMode = QStringLiteral("normal");
    bool reaperTarget = false;

    // Whitespace-separated words; runs of whitespace count once.
    static qint64 termCount(const QString& text);
    DiagnosticDetails details() const;
    void record() const;
};

}  // namespace lumeret
