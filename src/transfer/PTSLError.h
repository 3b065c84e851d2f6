/*
 * Carries one failure of the Pro Tools link as both a text for the user and a classification for
 * diagnostics. The constructor is private, so outside code goes through the static factories,
 * which fix the case and pass a text where that case has one. The message and the classification
 * each switch on the stored case. For bridge failures that arrive as plain text, the
 * classification also searches that text for known phrases to find a reason.
 */
#pragma once

#include "diagnostics/taxonomy/ClassifiedError.h"

#include <QString>

#include <exception>
#include <string>
#include <utility>

namespace lumeret {

// The Pro Tools link's error. It lives in transfer because preparing legacy spot media, below the Pro
// Tools link, fails with it too.
class PTSLError : public std::exception, public ClassifiedError {
public:
    // The first three cases carry a text from the caller. The other three are built with an empty
    // one and have a fixed message. A new case needs a branch in both userMessage() and
    // classification().
    enum class Case {
        execution,
        rejected,
        appleEventPlacementUnverified,
        bridgeMissing,
        legacyPlacementUnverified,
        placementUnverified,
    };

    static PTSLError execution(QString message) { return PTSLError(Case::execution, std::move(message)); }
    static PTSLError rejected(QString message) { return PTSLError(Case::rejected, std::move(message)); }
    static PTSLError appleEventPlacementUnverified(QString detail) {
        return PTSLError(Case::appleEventPlacementUnverified, std::move(detail));
    }
    static PTSLError bridgeMissing() { return PTSLError(Case::bridgeMissing, {}); }
    static PTSLError legacyPlacementUnverified() { return PTSLError(Case::legacyPlacementUnverified, {}); }
    static PTSLError placementUnverified() { return PTSLError(Case::placementUnverified, {}); }

    Case value() const { return case_; }
    // The message or detail of the cases that carry one; empty otherwise.
    const QString& text() const { return text_; }

    QString userMessage() const override {
        switch (case_) {
        case Case::execution: return QStringLiteral("Could not run PTSL bridge: ") + text_;
        case Case::rejected: return QStringLiteral("Pro Tools rejected the spot request: ") + text_;
        case Case::appleEventPlacementUnverified:
            return QStringLiteral("Apple Events Spot placement is unverified: ") + text_ +
                   QStringLiteral(" The session audio was kept in Audio Files. Check the timeline before trying again.");
        case Case::bridgeMissing: return QStringLiteral("PTSL bridge is not built. Drag & drop is available.");
        case Case::legacyPlacementUnverified:
            return QStringLiteral(
                "Pro Tools versions before 2025.6 use the Clip List to spot audio onto an existing track. Could not "
                "verify that the audio was placed. The Clip List may be hiding audio clips. Show Audio and clear any "
                "Clip List search or filters, then try again. You can also drag the prepared audio into Pro Tools.");
        case Case::placementUnverified:
            return QStringLiteral(
                "Could not verify that the audio was placed in Pro Tools. The prepared audio is available for Drag & "
                "Drop. Check the destination track and timeline before trying again.");
        }
        // Reached just when case_ holds none of the listed values. The switch has no default,
        // which lets the compiler warn when a new case has no message.
        return {};
    }
    // The pointer refers to what_ inside this object, so it is valid no longer than the exception
    // itself.
    const char* what() const noexcept override { return what_.c_str(); }

    DiagnosticClassification classification() const override {
        DiagnosticClassification result;
        result.area = DiagnosticArea::proTools;
        switch (case_) {
        case Case::bridgeMissing:
            result.reason = DiagnosticReason::bridgeMissing;
            result.stage = DiagnosticStage::open;
            break;
        // These three share one result: the request may have worked even though nothing confirmed
        // it, so the outcome is flagged as unverified rather than as a definite failure.
        case Case::placementUnverified:
        case Case::legacyPlacementUnverified:
        case Case::appleEventPlacementUnverified:
            result.reason = DiagnosticReason::placementFailed;
            result.stage = DiagnosticStage::place;
            result.evidence = QStringLiteral("unknown");
            result.outcomeUnverified = true;
            break;
        case Case::execution:
        case Case::rejected:
            // The reason is drawn from wording, hence the evidence "inferred". The stage keeps its
            // default because the text does not tell how far the request got.
            result.reason = messageReason();
            result.evidence = QStringLiteral("inferred");
            break;
        }
        return result;
    }

private:
    // The bridge reports failures only as text; a few known phrases name the reason.
    DiagnosticReason messageReason() const {
        // Lower-casing makes the search ignore case, so the phrases below must be written in lower
        // case. The first match wins: "Track list not available" gives invalidTrackResponse, not
        // hostUnavailable.
        const QString message = text_.toLower();
        if (message.contains(QLatin1String("select exactly one destination track"))) {
            return DiagnosticReason::noSelectedTracks;
        }
        if (message.contains(QLatin1String("track list")) || message.contains(QLatin1String("track without"))) {
            return DiagnosticReason::invalidTrackResponse;
        }
        if (message.contains(QLatin1String("not available"))) {
            return DiagnosticReason::hostUnavailable;
        }
        if (message.contains(QLatin1String("timed out"))) {
            return DiagnosticReason::processTimeout;
        }
        if (message.contains(QLatin1String("permission")) || message.contains(QLatin1String("eacces"))) {
            return DiagnosticReason::permissionDenied;
        }
        return case_ == Case::rejected ? DiagnosticReason::hostRejected : DiagnosticReason::unknownReason;
    }

    // userMessage() reads case_ and text_, so what_ must stay declared after both, as members are
    // initialised in declaration order. Building the string here leaves what() nothing to
    // allocate.
    PTSLError(Case value, QString text) : case_(value), text_(std::move(text)), what_(userMessage().toStdString()) {}

    Case case_;
    QString text_;
    std::string what_;
};

}  // namespace lumeret
