/*
 * Turns a snapshot of the window's state into a flat map of strings and hands it to the
 * diagnostics. The search text itself is left out: only its number of words is written.
 */
#include "mainwindow/status/SupportContext.h"

#include "diagnostics/Diagnostics.h"

#include <QRegularExpression>

namespace lumeret {

// "  door   slam " gives 2, because the empty parts at both ends are skipped; blank text gives 0.
// The pattern is static, so it is built once.
qint64 SupportContext::termCount(const QString& text) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return text.split(whitespace, Qt::SkipEmptyParts).size();
}

DiagnosticDetails SupportContext::details() const {
    return {{QStringLiteral("count"), QString::number(resultCount)},
            {QStringLiteral("libraries"), QString::number(libraries)},
            {QStringLiteral("online_count"), QString::number(onlineCount)},
            {QStringLiteral("offline_count"), QString::number(offlineCount)},
            {QStringLiteral("search_waiting"), searchWaiting ? QStringLiteral("true") : QStringLiteral("false")},
            {QStringLiteral("terms"), QString::number(termCount(committedSearchText))},
            {QStringLiteral("transfer_mode"), transferMode},
            {QStringLiteral("target"), reaperTarget ? QStringLiteral("reaper") : QStringLiteral("proTools")}};
}

void SupportContext::record() const { Diagnostics::library(QStringLiteral("support_context_captured"), details()); }

}  // namespace lumeret
