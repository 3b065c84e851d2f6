#pragma once

#include "audition/AudioPlaybackController.h"
#include "diagnostics/DiagnosticDetails.h"
#include "support/EventPump.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/DiagnosticsPrivacy.h"
#include "fixtures/TempDir.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QUuid>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace lumeret::testing {

// Detail fields as the code under test passes them.
using AuditionDetails = std::vector<std::pair<QString, QString>>;

// Loads a sound into the controller and waits for its answer: the load's error, or none.
inline std::exception_ptr loadAndWait(AudioPlaybackController& controller, const std::filesystem::path& url) {
    bool done = false;
    std::exception_ptr error;
    controller.load(url, [&](std::exception_ptr e) {
        error = e;
        done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return error;
}

// A new operation identifier (the store keeps only UUIDs under "operation_id").
inline QString newOperationID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Routes the diagnostics facade to a private store while it lives and reads back what was recorded.
class EventRecorder {
public:
    struct Event {
        QString name;
        QString category;  // "failure:<area>" for classified failures, "operation" for traced operations
        DiagnosticDetails details;  // as stored, without the store's and the operation's own fields
        QString result;    // operations: "<area>/<action>" when started, the outcome when finished
    };

    EventRecorder()
        : folder_("lumeret-audition-events"), store_(folder_.path() / "Diagnostics-v2"), override_(store_) {}

    // What the store keeps of `raw` details of `event` (paths become digests and aliases, and so on).
    static DiagnosticDetails stored(const QString& event, const AuditionDetails& raw) {
        DiagnosticDetails details;
        for (const auto& [key, value] : raw) {
            details.insert(key, value);
        }
        return Diagnostics::sanitizedEventDetails(event, details);
    }

    std::vector<Event> events() {
        store_.flush();
        std::vector<std::pair<int64_t, Event>> lines;
        for (const auto& file : store_.files(store_.root() / "activity")) {
            DiagnosticStore::readLines(file, [&](const QByteArray& bytes) {
                const auto json = nlohmann::json::parse(bytes.toStdString(), nullptr, false);
                if (const auto details = detailsFromJson(json)) {
                    lines.emplace_back(details->value(QStringLiteral("sequence")).toLongLong(), event(*details));
                }
            });
        }
        std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Event> result;
        for (size_t i = std::min(skipped_, lines.size()); i < lines.size(); ++i) {
            result.push_back(std::move(lines[i].second));
        }
        return result;
    }
    std::vector<Event> named(const QString& name) {
        std::vector<Event> result;
        for (Event& event : events()) {
            if (event.name == name) {
                result.push_back(std::move(event));
            }
        }
        return result;
    }
    // Forgets what was recorded so far.
    void clear() { skipped_ += events().size(); }

private:
    static Event event(DiagnosticDetails line) {
        Event event;
        event.name = line.take(QStringLiteral("event"));
        event.category = line.take(QStringLiteral("category"));
        for (const char* key : {"time", "uptime_ns", "session_id", "sequence", "schema_version", "clock_delta_ms"}) {
            line.remove(QLatin1String(key));
        }
        const bool started = event.name == QLatin1String("operation_started");
        if (started || event.name == QLatin1String("operation_finished") || event.name == QLatin1String("operation_step")) {
            event.category = QStringLiteral("operation");
            const QString area = line.take(QStringLiteral("area"));
            const QString action = line.take(QStringLiteral("action"));
            const QString outcome = line.take(QStringLiteral("outcome"));
            event.result = started ? area + QLatin1Char('/') + action : outcome;
            for (const char* key : {"operation_id", "parent_operation_id", "stage", "duration_ms"}) {
                line.remove(QLatin1String(key));
            }
        } else if (line.contains(QStringLiteral("reason_code")) && line.contains(QStringLiteral("evidence"))) {
            event.category = QStringLiteral("failure:") + line.value(QStringLiteral("area"));
            for (const char* key : {"area", "stage", "reason_code", "evidence", "outcome", "domain", "code",
                                    "extended_code"}) {
                line.remove(QLatin1String(key));
            }
        }
        event.details = std::move(line);
        return event;
    }

    fixtures::TempDir folder_;
    DiagnosticStore store_;
    Diagnostics::StoreOverride override_;
    size_t skipped_ = 0;
};

}  // namespace lumeret::testing
