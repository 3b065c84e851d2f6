#pragma once

#include "catalogue/model/ResultColumn.h"

#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QCheckBox;

namespace lumeret {

// The floating "Columns" panel: one check box per column. A click asks onToggle; the boxes change
// only through setSelected, so a refused change leaves its box as it was.
class ColumnsPickerController : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 250;
    static constexpr int panelHeight = 420;

    ColumnsPickerController(std::vector<ResultColumn> columns, const std::vector<ResultColumn>& selected,
                            std::function<void(ResultColumn)> onToggle, QWidget* parent = nullptr);

    const std::vector<ResultColumn>& columns() const { return columns_; }
    void setSelected(const std::vector<ResultColumn>& columns);
    // A click on the box with this tag; tags outside the columns are ignored.
    void toggle(int tag);
    QCheckBox* checkbox(ResultColumn column) const;
    // Shows the panel, or brings it to the front when it is already shown.
    void present();

private:
    std::vector<ResultColumn> columns_;
    std::function<void(ResultColumn)> onToggle_;
    std::map<int, QCheckBox*> checkboxes_;
};

}  // namespace lumeret
