#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace lumeret {

// The Universal Category System (version 8.2) categories and the widening of a search word into a
// category code.
class UCSMetadata {
public:
    // Code to English name, 82 entries, in the order of the published list.
    static const std::vector<std::pair<QString, QString>>& categoryNames();

    // The word, then its category code when the upper-cased word (three characters or more) names
    // a category, a word of a category name or a Spanish word, and differs from the code.
    static QStringList searchAlternatives(const QString& word);

    // Upper-case word to code: names, name words of three characters or more, Spanish words.
    static const QHash<QString, QString>& categoryCodes();
};

}  // namespace lumeret
