#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

namespace lumeret {

// The 24 columns of the results list. The raw value (the case name) is how a column is saved in
// preferences and named in diagnostics.
class ResultColumn {
public:
    enum Case : int {
        filename,
        description,
        notes,
        keywords,
        designer,
        location,
        microphone,
        library,
        ucsCategory,
        ucsSubcategory,
        ucsCatID,
        ucsSubID,
        ucsFXName,
        ucsIntExt,
        duration,
        channels,
        channelNames,
        sampleRate,
        bitDepth,
        format,
        scene,
        take,
        path,
        useCount,
    };
    static constexpr int caseCount = 24;

    constexpr ResultColumn(Case value) : value_(value) {}

    // Exact comparison: titles and other letter cases give nullopt.
    static std::optional<ResultColumn> fromRawValue(const QString& rawValue);
    static const std::array<ResultColumn, caseCount>& allCases();

    QString rawValue() const;
    QString title() const;
    constexpr Case value() const { return value_; }

    friend constexpr bool operator==(ResultColumn a, ResultColumn b) { return a.value_ == b.value_; }
    friend constexpr bool operator!=(ResultColumn a, ResultColumn b) { return a.value_ != b.value_; }

private:
    Case value_;
};

inline size_t qHash(ResultColumn column, size_t seed = 0) { return qHash(column.rawValue(), seed); }

}  // namespace lumeret
