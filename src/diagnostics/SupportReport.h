#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/DiagnosticErrorRecord.h"
#include "diagnostics/SupportIssue.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <vector>

namespace lumeret {

class DiagnosticSnapshot;

// One incident report: the classified issue, when and in which launch it happened, the error's
// classification, the sanitised environment and the user action.
struct SupportReport {
    SupportIssue issue;
    QUuid incidentID;
    // Seconds since 1970-01-01T00:00:00Z.
    double occurredAt = 0.0;
    uint64_t uptimeNanoseconds = 0;
    QString launchID;
    DiagnosticErrorRecord error;
    DiagnosticDetails environment;
    QString context;
    QString errorKind;

    // A report of the given error met during `context`, made now in this launch. Never fails.
    static SupportReport make(const SupportIssue& issue, const std::exception_ptr& error, const QString& context);

    // Keys are the field names; "occurredAt" is seconds since 2001-01-01T00:00:00Z, "incidentID" the
    // upper-case UUID text.
    nlohmann::json toJson() const;
    // The hardened decoder: the stored issue and error kind are never read but derived anew; fields,
    // causes, evidence, context and environment are filtered again. Throws DiagnosticDecodingError
    // ("Invalid launch identifier" for a launch identifier that is not a UUID).
    static SupportReport fromJson(const nlohmann::json& json);
    // fromJson over the bytes of a stored report: at most 512 KiB of JSON, else DiagnosticDecodingError.
    static SupportReport fromData(const QByteArray& data);
    static constexpr qsizetype storedReportLimit = 524288;

    // The incident identifier as upper-case UUID text.
    QString incidentText() const;

    // The short form: the header and the given event lines that pass validation.
    QString text(const QStringList& events) const;
    // The full form shown in the panel and archived.
    QString text(const DiagnosticSnapshot* snapshot, bool includeHistory, const DiagnosticDetails& crash = {}) const;
    // One event as an event line; nothing when it is not acceptable. Only text values count.
    static std::optional<QString> safeEventLine(const QVariantMap& object);
    static std::optional<QString> safeEventLine(const DiagnosticDetails& object);
    // The edited text reduced to lines that also occur in the original.
    static QString reviewedText(const QString& edited, const QString& original);

    // The allow-lists of the diagnostic catalogue that the support library checks against.
    struct AllowLists {
        static const QSet<QString>& numericKeys();
        static const QSet<QString>& domains();
        static const QSet<QString>& events();
        static const QHash<QString, QSet<QString>>& enums();
    };

private:
    static std::optional<QString> validatedEventLine(const QString& line);
    friend struct SupportReportTestAccess;
};

}  // namespace lumeret
