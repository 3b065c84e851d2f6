#pragma once

#include "catalogue/CatalogueFailure.h"

#include <QMap>
#include <QString>

namespace lumeret {

// A refusal of outside input at the validate stage. The text the user sees is the raw names of its
// classification, as in "exchange: invalid_schema (validate)".
inline CatalogueFailure validationFailure(DiagnosticReason reason, DiagnosticArea area,
                                          QMap<QString, QString> fields = {}) {
    const DiagnosticStage stage = DiagnosticStage::validate;
    return CatalogueFailure(reason, area, stage, std::move(fields),
                            rawValue(area) + QStringLiteral(": ") + rawValue(reason) + QStringLiteral(" (") +
                                rawValue(stage) + QLatin1Char(')'));
}

// The same with the one field "validation_rule".
inline CatalogueFailure validationFailure(DiagnosticReason reason, DiagnosticArea area, const char* rule) {
    return validationFailure(reason, area, {{QStringLiteral("validation_rule"), QString::fromLatin1(rule)}});
}

}  // namespace lumeret
