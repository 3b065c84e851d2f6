#pragma once

#include "diagnostics/taxonomy/ClassifiedError.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace lumeret {

// A transfer that was refused before rendering: the user-facing explanation, a short rule code for
// diagnostics, and the error that caused the refusal, if any. Classified as the cause's reason, or as
// an unsupported format when the cause gives none; its explanation stays the user's text when a
// diagnostic failure wraps it.
class TransferPreparationError : public std::exception, public ClassifiedError {
public:
    TransferPreparationError(QString message, QString validationRule, std::exception_ptr underlying = nullptr)
        : message(std::move(message)), validationRule(std::move(validationRule)), underlying(std::move(underlying)) {}

    QString userMessage() const override { return message; }
    DiagnosticClassification classification() const override {
        DiagnosticClassification result {DiagnosticReason::unsupportedFormat, DiagnosticArea::transfer,
                                         DiagnosticStage::prepare};
        result.fields.insert(QStringLiteral("validation_rule"), validationRule);
        result.fieldsAreRuleCodes = true;
        result.reasonFromCause = true;
        result.userMessageSurvivesWrapping = true;
        result.keepsPlaceWhenTraced = true;
        return result;
    }
    std::exception_ptr cause() const override { return underlying; }
    const char* what() const noexcept override {
        what_ = message.toStdString();
        return what_.c_str();
    }

    QString message;
    QString validationRule;
    std::exception_ptr underlying;

private:
    mutable std::string what_;
};

// The error of the transfer destination preferences.
class TransferDestinationError : public std::exception, public ClassifiedError {
public:
    enum class Case { customFolderMissing };

    explicit TransferDestinationError(Case value = Case::customFolderMissing) : value(value) {}
    static TransferDestinationError customFolderMissing() { return TransferDestinationError(Case::customFolderMissing); }

    QString userMessage() const override {
        return QStringLiteral("Choose a custom transfer folder in Lumeret Settings first.");
    }
    DiagnosticClassification classification() const override {
        return {DiagnosticReason::folderMissing, DiagnosticArea::transfer, DiagnosticStage::unknown};
    }
    const char* what() const noexcept override {
        return "Choose a custom transfer folder in Lumeret Settings first.";
    }

    Case value;
};

// Codes of the file-system error domain (NativeError::fileDomain) that only the transfer renderer raises.
namespace TransferErrorCode {
inline constexpr int64_t fileWriteFileExists = 516;
inline constexpr int64_t validationMissingMandatoryProperty = 1570;
}  // namespace TransferErrorCode

// The error domain of pitch renders; DiagnosticCatalog::pitchErrorDomain() lists the same text among the
// domains diagnostics records.
inline const QString transferPitchErrorDomain = QStringLiteral("app.lumeret.Lumeret.pitch");

}  // namespace lumeret
