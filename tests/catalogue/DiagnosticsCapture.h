/*
 * Sends diagnostics to a private store in a temporary folder and reads them back as values a test
 * can compare. While a capture lives, the Diagnostics facade records into its store. lines()
 * flushes that store and parses its activity files; the other readers build on lines() and group
 * or filter the result. Nothing is cached between calls, so a later call rereads the files and
 * also sees what was recorded since.
 */
#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "fixtures/TempDir.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumeret::testing {

// A private diagnostic store that the facade records into while the capture lives; what the
// catalogue reported is read back from its activity stream.
class DiagnosticsCapture {
public:
    // One operation as its "operation_started", "operation_step" and "operation_finished" lines tell it.
    struct Operation {
        QString action;
        DiagnosticDetails startFields;
        QStringList steps;  // "stage" or "stage key=value ..."
        // Taken from "warning_count" on the finishing line; 0 when that key is absent.
        int warnings = 0;
        // Stays false when no finishing line was found for the operation.
        bool finished = false;
        // Set when the finishing line carries an "evidence" key; the outcome text plays no part.
        bool failed = false;
        QString result;                  // the outcome
        DiagnosticDetails finishFields;  // everything "operation_finished" carries
    };
    // An event outside the operations.
    struct Event {
        QString name;
        DiagnosticDetails details;
    };
    struct Line {
        QString event;
        DiagnosticDetails fields;  // without the store's own keys (time, sequence, ...)
    };

    DiagnosticsCapture()
        : folder_("lumeret-catalogue-diagnostics"), store_(folder_.path() / "Diagnostics-v2"), override_(store_) {}

    // Every recorded line, in order, after a flush.
    std::vector<Line> lines() {
        // Flushed first so that lines the store still holds reach the files read below.
        store_.flush();
        std::vector<std::filesystem::path> segments;
        std::error_code error;
        // With the error_code overload a missing folder gives an empty loop and so an empty
        // result, not an exception.
        for (const auto& entry : std::filesystem::directory_iterator(store_.root() / "activity", error)) {
            if (entry.path().extension() == ".jsonl") {
                segments.push_back(entry.path());
            }
        }
        // Directory iteration has no defined order. Sorting by path restores the recording order
        // as long as later segments have names that sort later.
        std::sort(segments.begin(), segments.end());
        std::vector<Line> result;
        for (const auto& segment : segments) {
            std::ifstream stream(segment, std::ios::binary);
            for (std::string text; std::getline(stream, text);) {
                // Parsing without exceptions gives a discarded value for broken text; that is not
                // an object, so the line is skipped.
                const auto json = nlohmann::json::parse(text, nullptr, false);
                if (!json.is_object()) {
                    continue;
                }
                Line line;
                for (const auto& [key, value] : json.items()) {
                    // Just string values are kept: a number or boolean in the line will not show
                    // up in the fields.
                    if (!value.is_string()) {
                        continue;
                    }
                    const QString name = QString::fromStdString(key);
                    const QString content = QString::fromStdString(value.get<std::string>());
                    if (name == QLatin1String("event")) {
                        line.event = content;
                    } else if (!storeKeys().contains(name)) {
                        line.fields.insert(name, content);
                    }
                }
                result.push_back(std::move(line));
            }
        }
        return result;
    }

    // The lines of one event, in order.
    std::vector<Line> events(const QString& name) {
        // Unlike events() without an argument, this also finds operation lines when given their
        // name.
        std::vector<Line> found;
        for (auto& line : lines()) {
            if (line.event == name) {
                found.push_back(std::move(line));
            }
        }
        return found;
    }

    // Keys an operation's lines carry for every operation.
    static bool isOperationKey(const QString& key) {
        static const QStringList keys{"operation_id", "parent_operation_id", "area", "action"};
        return keys.contains(key);
    }

    static DiagnosticDetails withoutOperationKeys(DiagnosticDetails fields) {
        // Walks the list returned by keys(), not the container itself, so removing entries inside
        // the loop is allowed. The parameter is a copy and the caller's fields stay complete.
        for (const QString& key : fields.keys()) {
            if (isOperationKey(key)) {
                fields.remove(key);
            }
        }
        return fields;
    }

    // Rebuilds operations in the order they started. The position of an id in ids is the position
    // of its operation in result, so the two must grow together. Steps and finishes are matched by
    // id, which keeps nested or interleaved operations apart.
    std::vector<Operation> operations() {
        std::vector<Operation> result;
        QStringList ids;
        for (const auto& line : lines()) {
            const QString id = line.fields.value(QStringLiteral("operation_id"));
            if (line.event == QLatin1String("operation_started")) {
                ids.append(id);
                Operation operation;
                operation.action = line.fields.value(QStringLiteral("action"));
                operation.startFields = withoutOperationKeys(line.fields);
                result.push_back(std::move(operation));
                continue;
            }
            const qsizetype index = ids.indexOf(id);
            // Drops lines without a known operation, such as ordinary events or a step whose start
            // was not recorded.
            if (index < 0) {
                continue;
            }
            // This reference holds for the current line only, since a later push_back may move the
            // vector's elements.
            Operation& operation = result[static_cast<size_t>(index)];
            if (line.event == QLatin1String("operation_step")) {
                DiagnosticDetails fields = withoutOperationKeys(line.fields);
                // take() removes the stage so the loop does not repeat it. A step with stage
                // "parse" and rows "3" becomes "parse rows=3".
                QString text = fields.take(QStringLiteral("stage"));
                for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
                    text += QLatin1Char(' ') + it.key() + QLatin1Char('=') + it.value();
                }
                operation.steps.append(text);
            } else if (line.event == QLatin1String("operation_finished")) {
                operation.finished = true;
                operation.finishFields = withoutOperationKeys(line.fields);
                // The outcome is copied, not taken out, so finishFields still contains it, like
                // the warning count and the evidence.
                operation.result = operation.finishFields.value(QStringLiteral("outcome"));
                operation.warnings = operation.finishFields.value(QStringLiteral("warning_count"), QStringLiteral("0")).toInt();
                operation.failed = operation.finishFields.contains(QStringLiteral("evidence"));
            }
        }
        return result;
    }

    std::vector<Event> events() {
        std::vector<Event> result;
        for (const auto& line : lines()) {
            // Goes by the prefix, so a new event whose name starts with "operation_" is left out
            // here as well.
            if (!line.event.startsWith(QLatin1String("operation_"))) {
                result.push_back(Event{line.event, line.fields});
            }
        }
        return result;
    }

private:
    static const QStringList& storeKeys() {
        // Keys dropped from Line::fields. A key added to this list disappears from what tests can
        // compare.
        static const QStringList keys{"category", "time", "uptime_ns", "session_id", "sequence", "schema_version",
                                      "clock_delta_ms"};
        return keys;
    }

    // The order of these members matters: the store lives in the folder and the override refers to
    // the store. Destruction runs in reverse, so recording is redirected away before the store
    // closes and the folder goes.
    fixtures::TempDir folder_;
    DiagnosticStore store_;
    Diagnostics::StoreOverride override_;
};

}  // namespace lumeret::testing
