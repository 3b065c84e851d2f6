#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace lumeret {

// A transfer that was refused before rendering: the user-facing explanation, a short rule code for
// diagnostics, and the error that caused the refusal, if any.
class TransferPreparationError : public std::exception {
public:
    TransferPreparationError(QString message, QString validationRule, std::exception_ptr underlying = nullptr)
        : message(std::move(message)), validationRule(std::move(validationRule)), underlying(std::move(underlying)) {}

    QString errorDescription() const { return message; }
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
class TransferDestinationError : public std::exception {
public:
    enum class Case { customFolderMissing };

    explicit TransferDestinationError(Case value = Case::customFolderMissing) : value(value) {}
    static TransferDestinationError customFolderMissing() { return TransferDestinationError(Case::customFolderMissing); }

    QString errorDescription() const {
        return QStringLiteral("Choose a custom transfer folder in Lumeret Settings first.");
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

// The error domain of pitch renders; the same text as DiagnosticCatalog::pitchErrorDomain(), repeated
// here because the transfer library does not link diagnostics.
inline const QString transferPitchErrorDomain = QStringLiteral("app.lumeret.Lumeret.pitch");

}  // namespace lumeret
