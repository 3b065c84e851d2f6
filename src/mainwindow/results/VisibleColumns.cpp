#include "mainwindow/results/VisibleColumns.h"

#include "platform/Preferences.h"
#include "platform/ui/Beep.h"

#include <algorithm>

namespace lumeret {

const std::vector<ResultColumn>& VisibleColumns::defaultSet() {
    static const std::vector<ResultColumn> columns{
        ResultColumn::filename, ResultColumn::ucsCategory, ResultColumn::ucsSubcategory, ResultColumn::ucsFXName,
        ResultColumn::description, ResultColumn::notes, ResultColumn::library, ResultColumn::duration,
        ResultColumn::channels, ResultColumn::sampleRate};
    return columns;
}

const std::vector<ResultColumn>& VisibleColumns::readdedList() {
    static const std::vector<ResultColumn> columns{ResultColumn::ucsCategory, ResultColumn::ucsSubcategory,
                                                   ResultColumn::ucsCatID,    ResultColumn::ucsSubID,
                                                   ResultColumn::ucsFXName,   ResultColumn::ucsIntExt,
                                                   ResultColumn::notes};
    return columns;
}

std::vector<ResultColumn> VisibleColumns::load(const std::optional<QVariant>& stored) {
    std::vector<ResultColumn> columns = defaultSet();
    if (stored && stored->typeId() == QMetaType::QVariantList) {
        const QVariantList list = stored->toList();
        const bool allStrings = std::all_of(list.begin(), list.end(),
                                            [](const QVariant& v) { return v.typeId() == QMetaType::QString; });
        if (allStrings) {
            std::vector<ResultColumn> named;
            for (const QVariant& value : list) {
                if (auto column = ResultColumn::fromRawValue(value.toString())) {
                    named.push_back(*column);
                }
            }
            if (!named.empty()) {
                columns = std::move(named);
            }
        }
    }
    for (ResultColumn column : readdedList()) {
        if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
            columns.push_back(column);
        }
    }
    return columns;
}

std::vector<ResultColumn> VisibleColumns::load(const Preferences& preferences) { return load(preferences.object(key)); }

QVariantList VisibleColumns::rawValues(const std::vector<ResultColumn>& columns) {
    QVariantList values;
    for (ResultColumn column : columns) {
        values.append(column.rawValue());
    }
    return values;
}

void VisibleColumns::store(const std::vector<ResultColumn>& columns, Preferences& preferences) {
    preferences.set(key, rawValues(columns));
}

std::optional<ResultColumn> VisibleColumns::columnForTag(int tag) {
    if (tag < 0 || tag >= ResultColumn::caseCount) {
        return std::nullopt;
    }
    return ResultColumn::allCases()[static_cast<size_t>(tag)];
}

bool VisibleColumns::toggle(std::vector<ResultColumn>& visible, ResultColumn column, Preferences& preferences) {
    const auto found = std::find(visible.begin(), visible.end(), column);
    if (found == visible.end()) {
        visible.push_back(column);
    } else if (visible.size() < 2) {
        Beep::play();
        return false;
    } else {
        visible.erase(found);
    }
    store(visible, preferences);
    return true;
}

}  // namespace lumeret
