/*
 * Carries one of two update check failures as both a standard exception and a classified error, so
 * one object gives its text through what() and userMessage() and its diagnostic reason through
 * classification().
 */
#pragma once

#include "diagnostics/taxonomy/ClassifiedError.h"

#include <QString>

#include <exception>

namespace lumeret {

// The error of the application's own update check.
class UpdateCheckError : public std::exception, public ClassifiedError {
public:
    enum class Case { invalidResponse, invalidManifest };

    explicit UpdateCheckError(Case value) : value(value) {}
    static UpdateCheckError invalidResponse() { return UpdateCheckError(Case::invalidResponse); }
    static UpdateCheckError invalidManifest() { return UpdateCheckError(Case::invalidManifest); }

    QString userMessage() const override { return QString::fromUtf8(what()); }
    // Both texts are string literals, so nothing is allocated here and the pointer stays valid
    // after the exception is gone.
    const char* what() const noexcept override {
        return value == Case::invalidResponse ? "The update server returned an invalid response."
                                              : "The update information is invalid.";
    }
    // Both cases mean the manifest could not be used.
    DiagnosticClassification classification() const override {
        return {DiagnosticReason::invalidManifest, DiagnosticArea::update, DiagnosticStage::validate};
    }

    Case value;
};

}  // namespace lumeret
