/*
 * Builds a scrolling tool window of check boxes and passes each click on to the main window as a
 * request. A click runs from the box's toggled signal through toggle to onToggle_, and the box
 * itself is put back at once. The new state arrives only when the owner calls setSelected, which
 * sets the boxes with their signals blocked so that no new request starts. Both paths rely on
 * columns_ and checkboxes_, which are filled once in the constructor.
 */
#include "mainwindow/results/ColumnsPickerController.h"

#include "platform/ui/AccessibleFace.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowKeys.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace lumeret {

ColumnsPickerController::ColumnsPickerController(std::vector<ResultColumn> columns,
                                                 const std::vector<ResultColumn>& selected,
                                                 std::function<void(ResultColumn)> onToggle, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      columns_(std::move(columns)),
      onToggle_(std::move(onToggle)) {
    AccessibleFace::setRole(this, QAccessible::Dialog);
    setWindowTitle(QStringLiteral("Columns"));
    // On macOS a tool window hides when its application loses focus; this keeps the panel on
    // screen.
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    resize(panelWidth, panelHeight);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* document = new QWidget;
    document->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(document);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(5);
    const QFont font = Theme::brandFont(Theme::brandFamily, 12, QFont::Normal).value_or(Theme::systemFont(12, QFont::Normal));
    for (size_t i = 0; i < columns_.size(); ++i) {
        const ResultColumn column = columns_[i];
        auto* box = new QCheckBox(column.title(), document);
        box->setFont(font);
        box->setChecked(std::find(selected.begin(), selected.end(), column) != selected.end());
        // The tag is the position in columns_, which stays valid because columns_ does not change
        // after construction.
        const int tag = static_cast<int>(i);
        // The box already flipped (a click, Space, an assistive tool's Toggle); it shows what the main
        // window accepts through setSelected.
        connect(box, &QCheckBox::toggled, this, [this, box, tag](bool checked) {
            {
                // Without the blocker this setChecked would emit toggled again and call this
                // handler without end. The inner scope ends the block before toggle runs.
                const QSignalBlocker quiet(box);
                box->setChecked(!checked);
            }
            toggle(tag);
        });
        stack->addWidget(box, 0, Qt::AlignLeft);
        checkboxes_[column.value()] = box;
    }
    stack->addStretch(1);
    scroll->setWidget(document);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    WindowKeys::install(this);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(panelWidth / 2, panelHeight / 2));
    }
}

void ColumnsPickerController::setSelected(const std::vector<ResultColumn>& columns) {
    // A box whose column is not in the list is unchecked, so callers pass the whole selection and
    // not just a change.
    for (auto& [value, box] : checkboxes_) {
        const ResultColumn column(static_cast<ResultColumn::Case>(value));
        const QSignalBlocker quiet(box);
        box->setChecked(std::find(columns.begin(), columns.end(), column) != columns.end());
    }
}

void ColumnsPickerController::toggle(int tag) {
    if (tag < 0 || tag >= static_cast<int>(columns_.size())) {
        return;
    }
    const ResultColumn column = columns_[static_cast<size_t>(tag)];
    if (onToggle_) onToggle_(column);
}

// Null for a column that was not among those given to the constructor.
QCheckBox* ColumnsPickerController::checkbox(ResultColumn column) const {
    const auto found = checkboxes_.find(column.value());
    return found != checkboxes_.end() ? found->second : nullptr;
}

void ColumnsPickerController::present() {
    show();
    raise();
    activateWindow();
}

}  // namespace lumeret
