/*
 * Shows the commands with their current shortcuts and lets the user change or reset them, above a
 * short list of search examples. Edits go into the manager's overrides and then through save(),
 * whose onChange callback calls reload() to refill the table, so the edit methods do not touch the
 * cells. Row numbers are positions in allCommands(); reload() and selectedCommand() both depend on
 * that. A change runs from changeShortcut(), which puts a recorder in an alert, to capture(),
 * which refuses the key press or stores it.
 */
#include "app/commands/ShortcutSettingsWindow.h"

#include "app/commands/ShortcutManager.h"
#include "app/commands/ShortcutRecorderView.h"
#include "platform/ui/AccessibleFace.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Beep.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowKeys.h"
#include "platform/ui/WindowPlacement.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace lumeret {

namespace {

QFont brandOrSystem(int size, QFont::Weight weight) {
    return Theme::brandFont(Theme::brandFamily, size, weight).value_or(Theme::systemFont(size, weight));
}

// The colour is resolved for the widget at this moment, so it does not follow a later appearance
// change by itself; applyColors() has to run again. Both roles are set, since widgets differ in
// which one they draw text with.
void setTextColor(QWidget* widget, const ThemeColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(color, widget));
    palette.setColor(QPalette::Text, Theme::resolvedColor(color, widget));
    widget->setPalette(palette);
}

}  // namespace

ShortcutSettingsWindow::ShortcutSettingsWindow(QWidget* parent) : ShortcutSettingsWindow(ShortcutManager::shared(), parent) {}

ShortcutSettingsWindow::ShortcutSettingsWindow(ShortcutManager& manager, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMaximizeButtonHint),
      manager_(manager) {
    AccessibleFace::setRole(this, QAccessible::Dialog);
    setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    // Closing only hides the window, so the same object can be shown again with its table and
    // selection intact.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(560, 480);
    setMinimumSize(420, 300);
    setAutoFillBackground(true);
    // This creates the table and labels that applyColors() below works on, so it has to come
    // first.
    buildUI();
    Theme::applyBrandFonts(this);
    applyColors();
    WindowKeys::install(this);
    connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this, &ShortcutSettingsWindow::applyColors);
    WindowPlacement::install(this, WindowPlacement::Anchor::centred);
    // The newest window's table follows every save.
    QPointer<ShortcutSettingsWindow> self(this);
    // onChange holds a single function, so this replaces the one an earlier window set. The
    // manager can outlive the window; self is then null and a save skips the reload.
    manager_.onChange = [self] {
        if (self) {
            self->reload();
        }
    };
}

const std::array<std::pair<QString, QString>, 6>& ShortcutSettingsWindow::searchSyntax() {
    static const std::array<std::pair<QString, QString>, 6> rows{{
        {QStringLiteral("perro pajaro"), QStringLiteral("Both words — AND")},
        {QStringLiteral("perro/pajaro"), QStringLiteral("Either word — OR")},
        {QStringLiteral("perro -pajaro"), QStringLiteral("The first without the second — MINUS")},
        {QStringLiteral("\"tin\""), QStringLiteral("Exact word — excludes maletin and tintoreria")},
        {QStringLiteral("\"puerta madera\""), QStringLiteral("Exact words together, in that order")},
        {QStringLiteral("water · agua"), QStringLiteral("A UCS category, in English or Spanish")},
    }};
    return rows;
}

QString ShortcutSettingsWindow::groupName(LumeretCommand command) {
    switch (command) {
    case LumeretCommand::addLibrary:
    case LumeretCommand::rescanLibrary:
        return QStringLiteral("Libraries");
    case LumeretCommand::focusSearch:
    case LumeretCommand::clearSearch:
        return QStringLiteral("Search");
    case LumeretCommand::toggleFavorite:
        return QStringLiteral("Favorites");
    case LumeretCommand::playPause:
        return QStringLiteral("Playback");
    case LumeretCommand::pinSound:
        return QStringLiteral("Pinned");
    case LumeretCommand::shortcuts:
        return QStringLiteral("Application");
    // Seven commands end here: show in folder, the five spot commands and drag preparation. A
    // command added to the enum also lands in Transfer until it gets a case, and the default label
    // keeps the compiler from warning about it.
    default:
        return QStringLiteral("Transfer");
    }
}

QString ShortcutSettingsWindow::commandText(LumeretCommand command) {
    QString text = groupName(command) + QStringLiteral("  ·  ") + title(command);
    // The note is added here and not in the title, so menuText() and the conflict message show the
    // title without it.
    if (command == LumeretCommand::spotAllSelected) {
        text += QStringLiteral(" (only Pro Tools)");
    }
    return text;
}

void ShortcutSettingsWindow::buildUI() {
    auto* content = new QVBoxLayout(this);
    content->setContentsMargins(12, 12, 12, 12);
    content->setSpacing(0);

    table_ = new QTableWidget(static_cast<int>(allCommands().size()), 2, this);
    table_->setObjectName(QStringLiteral("shortcutTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Command"), QStringLiteral("Shortcut")});
    table_->horizontalHeaderItem(0)->setData(Qt::UserRole, QStringLiteral("command"));
    table_->horizontalHeaderItem(1)->setData(Qt::UserRole, QStringLiteral("binding"));
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->setColumnWidth(0, 350);
    table_->setColumnWidth(1, 150);
    // At the initial width of 560 less two margins of 12, 536 remain, so the second column grows
    // past its 150 to fill the space beside the 350 of the first.
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(24);
    table_->setAlternatingRowColors(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    // Tab leaves the table for the buttons, as it leaves every other control; arrows move inside it.
    table_->setTabKeyNavigation(false);
    // Fifteen rows of 24 take 360, more than the minimum window height of 300, so a small window
    // cannot show them all without scrolling.
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With no current cell nothing is selected, and Change and Reset do nothing until the user
    // picks a row.
    table_->setCurrentCell(-1, -1);
    // The row and column of the signal are ignored; the double click has already selected the row,
    // and changeShortcut() reads the selection.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { changeShortcut(); });
    content->addWidget(table_, 1);
    content->addSpacing(14);

    searchLabel_ = new QLabel(QStringLiteral("Search"), this);
    searchLabel_->setFont(brandOrSystem(11, QFont::DemiBold));
    content->addWidget(searchLabel_);
    content->addSpacing(6);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(3);
    grid->setHorizontalSpacing(14);
    grid->setColumnMinimumWidth(0, 150);
    int row = 0;
    for (const auto& [example, explanation] : searchSyntax()) {
        auto* exampleLabel = new QLabel(example, this);
        exampleLabel->setFont(Theme::mono(12, QFont::Normal));
        exampleLabel->setFixedWidth(150);
        auto* explanationLabel = new QLabel(explanation, this);
        explanationLabel->setFont(brandOrSystem(12, QFont::Normal));
        grid->addWidget(exampleLabel, row, 0);
        grid->addWidget(explanationLabel, row, 1);
        // The labels belong to the window; the lists only let applyColors() find them again, since
        // examples and explanations get different colours.
        examples_ << exampleLabel;
        explanations_ << explanationLabel;
        ++row;
    }
    // The empty third column takes the spare width, which keeps the explanations next to their
    // examples.
    grid->setColumnStretch(2, 1);
    content->addLayout(grid);
    content->addSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const auto makeButton = [this](const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setFont(Theme::headerFont());
        button->setAutoDefault(false);
        return button;
    };
    QPushButton* change = makeButton(QStringLiteral("Change…"));
    QPushButton* reset = makeButton(QStringLiteral("Reset"));
    QPushButton* resetAll = makeButton(QStringLiteral("Reset All"));
    connect(change, &QPushButton::clicked, this, &ShortcutSettingsWindow::changeShortcut);
    connect(reset, &QPushButton::clicked, this, &ShortcutSettingsWindow::resetShortcut);
    connect(resetAll, &QPushButton::clicked, this, &ShortcutSettingsWindow::resetAllShortcuts);
    buttons->addWidget(change);
    buttons->addWidget(reset);
    buttons->addStretch(1);
    buttons->addWidget(resetAll);
    content->addLayout(buttons);

    reload();
}

void ShortcutSettingsWindow::applyColors() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::resolvedColor(Theme::ground(), this));
    setPalette(palette);
    // The table follows the window's appearance like every other list of the application.
    QPalette tablePalette = table_->palette();
    // Alternating rows are on, so row 0 is painted with Base, row 1 with AlternateBase and so on.
    tablePalette.setColor(QPalette::Base, Theme::resolvedColor(Theme::rowEven(), this));
    tablePalette.setColor(QPalette::AlternateBase, Theme::resolvedColor(Theme::rowOdd(), this));
    tablePalette.setColor(QPalette::Text, Theme::resolvedColor(Theme::text(), this));
    tablePalette.setColor(QPalette::Highlight, Theme::resolvedColor(Theme::selection(), this));
    tablePalette.setColor(QPalette::HighlightedText, Theme::resolvedColor(Theme::textOnSelection(), this));
    tablePalette.setColor(QPalette::Window, Theme::resolvedColor(Theme::header(), this));
    tablePalette.setColor(QPalette::Button, Theme::resolvedColor(Theme::header(), this));
    tablePalette.setColor(QPalette::ButtonText, Theme::resolvedColor(Theme::secondary(), this));
    tablePalette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::secondary(), this));
    table_->setPalette(tablePalette);
    table_->horizontalHeader()->setPalette(tablePalette);
    setTextColor(searchLabel_, Theme::secondary());
    for (QLabel* label : examples_) {
        setTextColor(label, Theme::text());
    }
    for (QLabel* label : explanations_) {
        setTextColor(label, Theme::secondary());
    }
}

void ShortcutSettingsWindow::reload() {
    const auto& commands = allCommands();
    for (int row = 0; row < static_cast<int>(commands.size()); ++row) {
        const LumeretCommand command = commands[static_cast<std::size_t>(row)];
        const auto setCell = [this, row](int column, const QString& text) {
            // Items are made on the first call and only get new text afterwards, which leaves the
            // user's selection in place across a save.
            QTableWidgetItem* item = table_->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
                table_->setItem(row, column, item);
            }
            item->setText(text);
        };
        setCell(0, commandText(command));
        setCell(1, manager_.binding(command).display());
    }
}

std::optional<LumeretCommand> ShortcutSettingsWindow::selectedCommand() const {
    const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
    if (ranges.isEmpty()) {
        return std::nullopt;
    }
    // Single selection of whole rows leaves one range at most, so its top row is the selected
    // command's index.
    const int row = ranges.front().topRow();
    if (row < 0 || row >= static_cast<int>(allCommands().size())) {
        return std::nullopt;
    }
    return allCommands()[static_cast<std::size_t>(row)];
}

void ShortcutSettingsWindow::setCaptureText(ShortcutRecorderView* recorder, const QString& text) {
    // The text is kept even when the recorder sits in no message box; in that case only the update
    // on screen is skipped.
    captureText_ = text;
    if (auto* box = qobject_cast<QMessageBox*>(recorder->window())) {
        QtAlertPresenter::setInformativeText(box, text);
    }
}

// Handles one recorded key press. Both checks come before overrides is touched, so a refused key
// changes nothing and the recorder stays open for another.
void ShortcutSettingsWindow::capture(LumeretCommand command, const KeyBinding& binding, ShortcutRecorderView* recorder) {
    if (binding.isUpOrDown()) {
        Beep::play();
        setCaptureText(recorder, QStringLiteral("Up and Down are reserved for list navigation. Press another shortcut."));
        return;
    }
    // The command itself is excluded, so pressing its present shortcut again is accepted. With the
    // defaults, recording Alt+S for spot is refused because spotNewTrack already has "s" with the
    // option flag.
    if (const std::optional<LumeretCommand> other = manager_.conflict(binding, command)) {
        Beep::play();
        setCaptureText(recorder, QStringLiteral("Conflicts with ") + title(*other) + QStringLiteral(". Press another shortcut."));
        return;
    }
    manager_.overrides[command] = binding;
    manager_.save();
    // A successful recording closes the alert the same way Escape does; changeShortcut() does not
    // read the result, so the two need no telling apart.
    if (auto* dialog = qobject_cast<QDialog*>(recorder->window()); dialog && dialog != static_cast<QWidget*>(recorder)) {
        dialog->reject();
    }
}

void ShortcutSettingsWindow::changeShortcut() {
    const std::optional<LumeretCommand> command = selectedCommand();
    if (!command) {
        return;
    }
    auto* recorder = new ShortcutRecorderView;
    QPointer<ShortcutSettingsWindow> self(this);
    QPointer<ShortcutRecorderView> weakRecorder(recorder);
    // Copied now, so the recording stays with this command even if the selection changes while the
    // alert is up.
    const LumeretCommand chosen = *command;
    recorder->onCapture = [self, weakRecorder, chosen](const KeyBinding& binding) {
        if (!self || !weakRecorder) {
            return;
        }
        self->capture(chosen, binding, weakRecorder);
    };
    captureText_ = QStringLiteral("Press Escape to cancel.");
    // Focus goes to the recorder once the alert is up.
    QTimer::singleShot(0, recorder, [weakRecorder] {
        // window() returns the recorder itself while it has no parent, so the comparison skips a
        // recorder that was not placed in an alert.
        if (weakRecorder && weakRecorder->window() != weakRecorder.data()) {
            weakRecorder->window()->activateWindow();
            weakRecorder->setFocus(Qt::OtherFocusReason);
        }
    });
    AlertRequest request;
    request.messageText = QStringLiteral("Press a shortcut for ") + title(chosen);
    request.informativeText = captureText_;
    request.buttons = {QStringLiteral("Cancel")};
    request.accessoryView = recorder;
    AlertPresenter::shared().runModal(request);
    delete recorder;
}

void ShortcutSettingsWindow::resetShortcut() {
    const std::optional<LumeretCommand> command = selectedCommand();
    if (!command) {
        return;
    }
    // Erasing an absent override has no effect, but save() still writes and notifies.
    manager_.overrides.erase(*command);
    manager_.save();
}

void ShortcutSettingsWindow::resetAllShortcuts() {
    // With the map empty, encode() gives {} and each command falls back to its default.
    manager_.overrides.clear();
    manager_.save();
}

}  // namespace lumeret
