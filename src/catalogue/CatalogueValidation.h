#pragma once

#include "catalogue/CatalogueFailure.h"

#include <QMap>
#include <QString>

namespace lumeret {

// A refusal of outside input, by the raw names of its diagnostic reason, area and stage. The text the
// user sees is those codes, as in "exchange: invalid_schema (validate)".
inline CatalogueFailure validationFailure(const char* reason, const char* area, QMap<QString, QString> fields = {}) {
    const QString reasonName = QString::fromLatin1(reason);
    const QString areaName = QString::fromLatin1(area);
    const QString stage = QStringLiteral("validate");
    return CatalogueFailure(reasonName, areaName, stage, std::move(fields),
                            areaName + QStringLiteral(": ") + reasonName + QStringLiteral(" (") + stage +
                                QLatin1Char(')'));
}

// The same with the one field "validation_rule".
inline CatalogueFailure validationFailure(const char* reason, const char* area, const char* rule) {
    return validationFailure(reason, area, {{QStringLiteral("validation_rule"), QString::fromLatin1(rule)}});
}

}  // namespace lumeret
