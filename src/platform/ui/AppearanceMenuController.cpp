/*
 * Builds a submenu whose items carry a raw appearance value as their data, and keeps their check
 * marks in step with the stored preference. A click goes through choose, which writes the
 * preference, and then every item is validated against what is stored.
 */
#include "platform/ui/AppearanceMenuController.h"

#include "platform/Preferences.h"
#include "platform/ui/AppearancePreference.h"

#include <QAction>
#include <QMenu>

namespace lumeret {

AppearanceMenuController& AppearanceMenuController::shared() {
    // Never deleted, so no QObject destructor runs after the application object is gone.
    static AppearanceMenuController* instance = new AppearanceMenuController(Preferences::standard());
    return *instance;
}

AppearanceMenuController::AppearanceMenuController(Preferences& preferences) : preferences_(preferences) {}

QAction* AppearanceMenuController::makeMenuItem(QWidget* menuParent) {
    auto* menu = new QMenu(QStringLiteral("Appearance"), menuParent);
    const struct {
        const char* title;
        AppearancePreference::Value value;
    } entries[] = {{"Dark", AppearancePreference::dark},
                   {"Light", AppearancePreference::light},
                   {"Match System", AppearancePreference::system}};
    for (const auto& entry : entries) {
        QAction* item = menu->addAction(QString::fromLatin1(entry.title));
        item->setCheckable(true);
        // Stored as a QString, the exact type that choose and validateMenuItem test for before
        // they act.
        item->setData(AppearancePreference::rawValue(entry.value));
        connect(item, &QAction::triggered, this, [this, item, menu] {
            choose(item);
            // A checkable item toggles itself; the stored choice decides.
            for (QAction* sibling : menu->actions()) {
                validateMenuItem(sibling);
            }
        });
    }
    // The preference can change by other ways between two openings, so the marks are read afresh
    // each time.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* item : menu->actions()) {
            validateMenuItem(item);
        }
    });
    for (QAction* item : menu->actions()) {
        validateMenuItem(item);
    }
    return menu->menuAction();
}

void AppearanceMenuController::choose(QAction* sender) {
    // An action without data has an invalid type and is turned away here, as is a number that
    // could be converted to text.
    if (!sender || sender->data().metaType() != QMetaType::fromType<QString>()) {
        return;
    }
    // Text that names no appearance leaves the preference as it was.
    if (const auto value = AppearancePreference::fromRawValue(sender->data().toString())) {
        AppearancePreference::setCurrent(*value, preferences_);
    }
}

bool AppearanceMenuController::validateMenuItem(QAction* item) {
    if (item && item->data().metaType() == QMetaType::fromType<QString>()) {
        item->setChecked(item->data().toString() ==
                         AppearancePreference::rawValue(AppearancePreference::current(preferences_)));
    }
    return true;
}

}  // namespace lumeret
