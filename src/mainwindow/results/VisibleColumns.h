#pragma once

#include "catalogue/model/ResultColumn.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace lumeret {

class Preferences;

// Which result columns the list shows, in order, and how that is stored ("Lumeret.VisibleColumns").
class VisibleColumns {
public:
    static inline const QString key = QStringLiteral("Lumeret.VisibleColumns");

    static const std::vector<ResultColumn>& defaultSet();
    // Appended at every start when missing, so the UCS columns and notes come back.
    static const std::vector<ResultColumn>& readdedList();

    // The columns at construction: the stored list when it names any column, else the default set,
    // then every re-added column that is missing.
    static std::vector<ResultColumn> load(const std::optional<QVariant>& stored);
    static std::vector<ResultColumn> load(const Preferences& preferences);
    static QVariantList rawValues(const std::vector<ResultColumn>& columns);
    static void store(const std::vector<ResultColumn>& columns, Preferences& preferences);

    // The column of a menu item's tag (its index in ResultColumn::allCases()); nothing outside 0...23.
    static std::optional<ResultColumn> columnForTag(int tag);

    // Shows a hidden column at the right end or hides a shown one, then stores the list. Hiding the
    // last column is refused with the system beep; false then, and nothing changes.
    static bool toggle(std::vector<ResultColumn>& visible, ResultColumn column, Preferences& preferences);
};

}  // namespace lumeret
