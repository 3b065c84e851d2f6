#pragma once

#include <QObject>

class QAction;
class QWidget;

namespace lumeret {

class Preferences;

// Offers the appearance choice as an "Appearance" submenu: "Dark", "Light", "Match System".
class AppearanceMenuController : public QObject {
    Q_OBJECT
public:
    static AppearanceMenuController& shared();
    // Tests use their own preferences.
    explicit AppearanceMenuController(Preferences& preferences);

    // The submenu's item; the menu is owned by menuParent.
    QAction* makeMenuItem(QWidget* menuParent = nullptr);
    // Sets the preference named by the action's data; anything else is ignored.
    void choose(QAction* sender);
    // Checks the item of the current preference. Always enabled.
    bool validateMenuItem(QAction* item);

private:
    Preferences& preferences_;
};

}  // namespace lumeret
