#pragma once

#include "app/commands/KeyBinding.h"
#include "app/commands/LumeretCommand.h"

#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QTableWidget;

namespace lumeret {

class ShortcutManager;
class ShortcutRecorderView;

// The "Keyboard Shortcuts" window: the fifteen commands with their bindings, changed by pressing the
// new keys in a capture alert, reset one by one or all at once, above a legend of the search syntax.
// Every change is saved at once; menus follow through ShortcutManager::bindingsChanged.
class ShortcutSettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutSettingsWindow(ShortcutManager& manager, QWidget* parent = nullptr);
    // Over ShortcutManager::shared().
    explicit ShortcutSettingsWindow(QWidget* parent = nullptr);

    // The legend: example and explanation, in order.
    static const std::array<std::pair<QString, QString>, 6>& searchSyntax();
    static QString groupName(LumeretCommand command);
    // The command column's text, e.g. "Transfer  ·  Spot to New Track".
    static QString commandText(LumeretCommand command);

    QTableWidget* table() const { return table_; }
    // The capture alert's informative text as it reads now (empty when no alert has run).
    QString captureInformativeText() const { return captureText_; }

public slots:
    void changeShortcut();
    void resetShortcut();
    void resetAllShortcuts();

private:
    void buildUI();
    void applyColors();
    void reload();
    std::optional<LumeretCommand> selectedCommand() const;
    void capture(LumeretCommand command, const KeyBinding& binding, ShortcutRecorderView* recorder);
    void setCaptureText(ShortcutRecorderView* recorder, const QString& text);

    ShortcutManager& manager_;
    QTableWidget* table_ = nullptr;
    QLabel* searchLabel_ = nullptr;
    QList<QLabel*> examples_;
    QList<QLabel*> explanations_;
    QString captureText_;
};

}  // namespace lumeret
