#pragma once

#include "catalogue/model/ResultColumn.h"
#include "catalogue/search/SearchQuery.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace lumeret {

// The statement of a search. Pure: reads no database state. SQL text comes only from constants; user
// values are bindings.
class SearchSQL {
public:
    struct Built {
        std::string sql;
        QStringList bindings;  // one per "?" in textual order, all bound as text
    };
    static Built build(const SearchQuery& query, bool countOnly, std::optional<qint64> limit = std::nullopt,
                       std::optional<qint64> offset = std::nullopt);
    static const char* sortExpression(ResultColumn column);
    // The word, its composed (NFC) and decomposed (NFD) spellings, each byte sequence once.
    static QStringList canonicalSearchVariants(const QString& word);
};

}  // namespace lumeret
