/*
 * Describes a failure of the Pro Tools link as a case plus an optional text, and turns the two
 * into a sentence for the user. Code outside the class creates errors through the static
 * functions, which pass the text to a private constructor. That constructor renders the sentence
 * once, so what() can hand it out later without allocating or throwing. isPlacementUnverified()
 * works on a stored exception pointer instead, unwrapping it until it finds an error it can judge.
 */
#pragma once

#include "diagnostics/DiagnosticFailure.h"

#include <QString>

#include <exception>
#include <string>
#include <utility>

namespace lumeret {

// The Pro Tools link's error. The placement predicate looks through DiagnosticFailure wrappers, so
// code that calls it links lumeret_diagnostics.
class PTSLError : public std::exception {
public:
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
    // This case and the two below take no argument because their sentences are fixed; text() is
    // then empty.
    static PTSLError bridgeMissing() { return PTSLError(Case::bridgeMissing, {}); }
    static PTSLError legacyPlacementUnverified() { return PTSLError(Case::legacyPlacementUnverified, {}); }
    static PTSLError placementUnverified() { return PTSLError(Case::placementUnverified, {}); }

    Case value() const { return case_; }
    // The message or detail of the cases that carry one; empty otherwise.
    const QString& text() const { return text_; }

    // The text is inserted as it stands: rejected("No session") reads "Pro Tools rejected the spot
    // request: No session". For the Apple Events case another sentence follows the detail, and no
    // full stop is added between them, so the detail has to bring its own.
    QString errorDescription() const {
        // Without a default label, a compiler that checks enum switches can point out a new case
        // that has no sentence.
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
        return {};
    }
    // The pointer stays valid as long as this error object does.
    const char* what() const noexcept override { return what_.c_str(); }

    // True for the three unverified-placement cases, also inside DiagnosticFailure wrappers.
    static bool isPlacementUnverified(const std::exception_ptr& error) {
        if (!error) {
            return false;
        }
        try {
            // The type behind an exception_ptr can be examined only by throwing it again, so the
            // handlers below do the sorting.
            std::rethrow_exception(error);
        } catch (const PTSLError& ptsl) {
            return ptsl.case_ == Case::placementUnverified || ptsl.case_ == Case::appleEventPlacementUnverified ||
                   ptsl.case_ == Case::legacyPlacementUnverified;
        } catch (const DiagnosticFailure& failure) {
            // Wrappers may be nested, and each call removes one layer. The recursion ends at a
            // null pointer or at an exception that is not a wrapper.
            return isPlacementUnverified(failure.underlying);
        } catch (...) {
            return false;
        }
    }

private:
    PTSLError(Case value, QString text) : case_(value), text_(std::move(text)), what_(errorDescription().toStdString()) {}

    // The order of these members matters: they are initialised as declared, and what_ is computed
    // by errorDescription(), which reads case_ and text_. what_ must stay last.
    Case case_;
    QString text_;
    std::string what_;
};

}  // namespace lumeret
