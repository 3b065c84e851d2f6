/*
 * Maps each result column to its saved name and its title through one table indexed by the enum
 * value. The enum, caseCount, the table and the list in allCases must therefore change together
 * and keep one order, or a saved name would lead to another column.
 */
#include "catalogue/model/ResultColumn.h"

namespace lumeret {

namespace {

// Both pointers refer to string literals, which live as long as the program.
struct Entry {
    const char* rawValue;
    const char* title;
};

// In case order.
constexpr std::array<Entry, ResultColumn::caseCount> entries{{
    {"filename", "Filename"},
    {"description", "Description"},
    {"notes", "Notes"},
    {"keywords", "Keywords"},
    {"designer", "Designer"},
    {"location", "Location"},
    {"microphone", "Microphone"},
    {"library", "Library"},
    {"ucsCategory", "UCS Category"},
    {"ucsSubcategory", "UCS Subcategory"},
    {"ucsCatID", "Cat ID"},
    {"ucsSubID", "Sub ID"},
    {"ucsFXName", "FX Name"},
    {"ucsIntExt", "Int / Ext"},
    {"duration", "Duration"},
    {"channels", "Channels"},
    {"channelNames", "Channel Names"},
    {"sampleRate", "Sample Rate"},
    {"bitDepth", "Bit Depth"},
    {"format", "Format"},
    {"scene", "Scene"},
    {"take", "Take"},
    {"path", "Path"},
    {"useCount", "Uses"},
}};

}  // namespace

std::optional<ResultColumn> ResultColumn::fromRawValue(const QString& rawValue) {
    for (int i = 0; i < caseCount; ++i) {
        // The row index is the enum value, as the enum counts from 0 without gaps: "bitDepth"
        // matches row 18 and gives Case 18.
        if (rawValue == QLatin1String(entries[i].rawValue)) {
            return ResultColumn(static_cast<Case>(i));
        }
    }
    return std::nullopt;
}

const std::array<ResultColumn, ResultColumn::caseCount>& ResultColumn::allCases() {
    static const std::array<ResultColumn, caseCount> all = [] {
        // ResultColumn has no default constructor, so a list shorter than caseCount does not
        // compile.
        std::array<ResultColumn, caseCount> result{
            filename, description, notes, keywords, designer, location, microphone, library,
            ucsCategory, ucsSubcategory, ucsCatID, ucsSubID, ucsFXName, ucsIntExt, duration, channels,
            channelNames, sampleRate, bitDepth, format, scene, take, path, useCount};
        return result;
    }();
    return all;
}

// Indexes without a bounds check; value_ must be one of the named cases.
QString ResultColumn::rawValue() const { return QLatin1String(entries[value_].rawValue); }

QString ResultColumn::title() const { return QLatin1String(entries[value_].title); }

}  // namespace lumeret
