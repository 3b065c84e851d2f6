#pragma once

#include "diagnostics/taxonomy/ClassifiedError.h"

#include <QMap>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace lumeret {

// A failure the catalogue classifies itself, by its diagnostic reason, area and stage, with detail
// fields, the text for the user and the error that caused it.
class CatalogueFailure : public std::exception, public ClassifiedError {
public:
    // reason absent: the reason is the one the underlying error is classified as.
    CatalogueFailure(std::optional<DiagnosticReason> reason, DiagnosticArea area, DiagnosticStage stage,
                     QMap<QString, QString> fields, QString message, std::exception_ptr underlying = nullptr)
        : reason_(reason),
          area_(area),
          stage_(stage),
          fields_(std::move(fields)),
          message_(std::move(message)),
          underlying_(std::move(underlying)),
          what_(message_.toStdString()) {}

    const std::optional<DiagnosticReason>& reason() const { return reason_; }
    DiagnosticArea area() const { return area_; }
    DiagnosticStage stage() const { return stage_; }
    const QMap<QString, QString>& fields() const { return fields_; }
    const std::exception_ptr& underlying() const { return underlying_; }

    QString userMessage() const override { return message_; }
    DiagnosticClassification classification() const override {
        DiagnosticClassification result {reason_.value_or(DiagnosticReason::unknownReason), area_, stage_};
        result.fields = fields_;
        result.reasonFromCause = !reason_.has_value();
        return result;
    }
    std::exception_ptr cause() const override { return underlying_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::optional<DiagnosticReason> reason_;
    DiagnosticArea area_;
    DiagnosticStage stage_;
    QMap<QString, QString> fields_;
    QString message_;
    std::exception_ptr underlying_;
    std::string what_;
};

}  // namespace lumeret
