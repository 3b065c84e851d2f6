/*
 * Carries one of three failures of a REAPER spot as a throwable value that also knows its text for
 * the user and its diagnostic classification. Instances come only from the named factories, so a
 * message accompanies a rejection and nothing else. Both descriptions are chosen by switching on
 * the same case, so a new case needs a branch in each.
 */
#pragma once

#include "diagnostics/taxonomy/ClassifiedError.h"

#include <QString>

#include <exception>
#include <string>
#include <utility>

namespace lumeret {

// The REAPER spot's error.
class ReaperError : public std::exception, public ClassifiedError {
public:
    enum class Case { rejected, notRunning, scriptTimedOut };

    static ReaperError rejected(QString message) { return ReaperError(Case::rejected, std::move(message)); }
    static ReaperError notRunning() { return ReaperError(Case::notRunning, {}); }
    static ReaperError scriptTimedOut() { return ReaperError(Case::scriptTimedOut, {}); }

    Case value() const { return case_; }
    // The payload of rejected; empty for the other cases.
    const QString& message() const { return message_; }

    QString userMessage() const override {
        switch (case_) {
        case Case::rejected: return QStringLiteral("Reaper rejected the spot request: ") + message_;
        case Case::notRunning: return QStringLiteral("Reaper is not running.");
        case Case::scriptTimedOut: return QStringLiteral("Reaper did not respond to the spot request in time.");
        }
        return {};
    }
    // The text is stored in the object, so the returned pointer stays valid as long as the error
    // does.
    const char* what() const noexcept override { return what_.c_str(); }

    DiagnosticClassification classification() const override {
        switch (case_) {
        case Case::notRunning: return {DiagnosticReason::hostUnavailable, DiagnosticArea::reaper, DiagnosticStage::connect};
        case Case::scriptTimedOut:
            return {DiagnosticReason::processTimeout, DiagnosticArea::reaper, DiagnosticStage::awaitResult};
        // A rejection leaves the switch and takes the return below it.
        case Case::rejected: break;
        }
        return {DiagnosticReason::hostRejected, DiagnosticArea::reaper, DiagnosticStage::importAudio};
    }

private:
    // what_ is built from the other two members, so it must stay declared after them.
    ReaperError(Case value, QString message)
        : case_(value), message_(std::move(message)), what_(userMessage().toStdString()) {}

    Case case_;
    QString message_;
    std::string what_;
};

}  // namespace lumeret
