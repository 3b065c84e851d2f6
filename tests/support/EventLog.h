#pragma once
// What the code under test reports while the log lives, in a diagnostic store of the log's own.
#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/Diagnostics.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "fixtures/TempDir.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace lumeret::testing {

class EventLog {
public:
    // Returns once the store has read its (empty) folder. That read runs on the store's thread, and the
    // error text of a missing file reads the environment, which tests change right after: glibc's setenv
    // frees the array a concurrent getenv is walking.
    explicit EventLog(const std::string& prefix = "events")
        : folder_(prefix), store_(folder_.path() / "Diagnostics-v2"), override_(store_) {
        store_.flush();
    }
    ~EventLog() { store_.flush(); }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // The events of that name, oldest first.
    std::vector<DiagnosticDetails> events(const QString& name) {
        store_.flush();
        std::vector<DiagnosticDetails> found;
        for (const auto& line : store_.status().memory) {
            if (line.value(QStringLiteral("event")) == name) found.push_back(line);
        }
        return found;
    }

    // The "operation_step" stages of one operation, in order.
    QStringList steps(const QString& operationID) {
        QStringList stages;
        for (const auto& step : events(QStringLiteral("operation_step"))) {
            if (step.value(QStringLiteral("operation_id")) == operationID) stages << step.value(QStringLiteral("stage"));
        }
        return stages;
    }

private:
    fixtures::TempDir folder_;
    DiagnosticStore store_;
    Diagnostics::StoreOverride override_;
};

}  // namespace lumeret::testing
