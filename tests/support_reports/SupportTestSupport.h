/*
 * Builds two fixtures with constant contents for tests of support reports and diagnostic
 * snapshots. One is a complete in-memory report. The other is a snapshot backed by a real folder,
 * whose events file is written before the snapshot is returned. The two share no state, and either
 * can be built without the other.
 */
#pragma once

#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/SupportIssue.h"
#include "diagnostics/SupportReport.h"
#include "diagnostics/store/DiagnosticSnapshot.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace lumeret::testing {

// A report with fixed values, so texts can be compared whole.
inline SupportReport fixedReport() {
    SupportReport report;
    // The issue is classified from the same reason, area and stage that are set on report.error
    // below. Change both places together, or the report will contradict itself.
    report.issue = SupportIssue::classify(
        std::make_exception_ptr(DiagnosticFailure(DiagnosticReason::noSelectedTracks, DiagnosticArea::proTools,
                                                  DiagnosticStage::readDestination)),
        QStringLiteral("Spot"));
    report.incidentID = QUuid::fromString(QStringLiteral("6f1c2a4e-8b3d-4e5f-9a1b-2c3d4e5f6a7b"));
    // Counted in seconds from the Unix epoch, this is 10:13:20.25 UTC on 2026-06-09, the same
    // second as requestedEnd in makeSnapshot. A quarter is exact in binary, so the fraction brings
    // no rounding into compared texts.
    report.occurredAt = 1781000000.25;
    report.uptimeNanoseconds = 123456789;
    report.launchID = QStringLiteral("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    report.error.reason = DiagnosticReason::noSelectedTracks;
    report.error.area = DiagnosticArea::proTools;
    report.error.stage = DiagnosticStage::readDestination;
    report.error.evidence = QStringLiteral("observed");
    report.error.fields = {{QStringLiteral("selected_track_count"), QStringLiteral("0")},
                           {QStringLiteral("attempt"), QStringLiteral("2")}};
    // One cause leaves the last value empty and the other sets it to 7, so both forms occur in a
    // single report.
    report.error.causes = {{QStringLiteral("PTSL"), 12, std::nullopt},
                           {QStringLiteral("NSPOSIXErrorDomain"), 13, int64_t{7}}};
    report.environment = {{QStringLiteral("architecture"), QStringLiteral("x86_64")},
                          {QStringLiteral("build"), QStringLiteral("42")},
                          {QStringLiteral("os_version"), QStringLiteral("12")},
                          {QStringLiteral("version"), QStringLiteral("1.2.3")}};
    report.context = QStringLiteral("Spot");
    report.errorKind = QStringLiteral("pro_tools");
    return report;
}

// A snapshot in a fresh folder; events.jsonl holds `events`.
inline std::shared_ptr<DiagnosticSnapshot> makeSnapshot(const QByteArray& events = "{\"event\":\"app_launch\"}\n") {
    QTemporaryDir dir;
    // QTemporaryDir would delete the folder when this function returns, while the snapshot still
    // points into it.
    dir.setAutoRemove(false);
    DiagnosticCoverage coverage;
    coverage.requestedStart = QStringLiteral("2026-06-09T09:13:20Z");
    coverage.requestedEnd = QStringLiteral("2026-06-09T10:13:20Z");
    // Coverage starts 400 seconds after the requested start, so the two starts differ.
    coverage.availableStart = QStringLiteral("2026-06-09T09:20:00Z");
    coverage.events = 3;
    coverage.grouped = 1;
    coverage.segments = 2;
    coverage.notes = {QStringLiteral("legacy history skipped")};
    coverage.complete = true;
    auto snapshot = std::make_shared<DiagnosticSnapshot>(dir.path().toStdString(), coverage);
    // The path comes from the snapshot, so the snapshot must exist first. The file's destructor
    // flushes and closes it before the caller can read it.
    QFile file(QString::fromStdString(snapshot->eventsURL.string()));
    if (file.open(QIODevice::WriteOnly)) file.write(events);
    snapshot->environment = {{QStringLiteral("pro_tools_version"), QStringLiteral("2025.6.0")},
                             {QStringLiteral("version"), QStringLiteral("1.2.3")}};
    // Set by hand, not counted from `events`: the default text has one app_launch line, yet the
    // count here is 2.
    snapshot->counts = {{QStringLiteral("app_launch"), 2}, {QStringLiteral("not_an_event"), 5}};
    return snapshot;
}

}  // namespace lumeret::testing
