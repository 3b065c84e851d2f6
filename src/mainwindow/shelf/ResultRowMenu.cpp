/*
 * Builds a result row's context menu from a state snapshot and a set of callbacks; pinItem and
 * relinkItem choose the text and enabled state of their entries, and make wires them up.
 */
#include "mainwindow/shelf/ResultRowMenu.h"

#include "platform/ui/Theme.h"

#include <QMenu>

namespace lumeret {

ResultRowMenu::Item ResultRowMenu::pinItem(bool pinned) {
    // Disabled once pinned, so choosing it again is impossible; this menu has no entry to unpin.
    if (pinned) return {QStringLiteral("Pinned in This Search \u2713"), false};
    return {QStringLiteral("Pin Sound in This Search"), true};
}

// An existing file is tested first and wins: with both flags true the text says the file is in
// place, not that the library is offline. Relinking is enabled only when both are false.
ResultRowMenu::Item ResultRowMenu::relinkItem(bool fileExists, bool libraryOffline) {
    if (fileExists) return {QStringLiteral("Relink\u2026 (file is where the index says)"), false};
    if (libraryOffline) return {QStringLiteral("Relink\u2026 (the library is offline \u2014 mount the volume)"), false};
    return {QStringLiteral("Relink\u2026"), true};
}

QMenu* ResultRowMenu::make(const AudioRecord& record, const State& state, const Actions& actions, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("resultMenu"));
    menu->setFont(Theme::brandFont(Theme::brandFamily, 13, QFont::Normal).value_or(Theme::systemFont(13, QFont::Normal)));
    auto add = [menu, record](const Item& item, const std::function<void(const AudioRecord&)>& action) {
        // Menu texts are literal: "&" would make a mnemonic.
        QString title = item.title;
        QAction* entry = menu->addAction(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
        entry->setEnabled(item.enabled);
        // Record and callback are captured by value, so the menu can outlive the arguments of
        // make.
        QObject::connect(entry, &QAction::triggered, menu, [action, record] {
            if (action) action(record);
        });
        return entry;
    };
    if (state.shelfDismissedWithSounds) {
        QAction* show = menu->addAction(QStringLiteral("Show Pinned Shelf"));
        // Wired separately, as this callback takes no record.
        QObject::connect(show, &QAction::triggered, menu, [action = actions.showPinnedShelf] {
            if (action) action();
        });
        menu->addSeparator();
    }
    add({QStringLiteral("Show in Folder"), state.fileExists}, actions.reveal);
    add(pinItem(state.pinned), actions.pin);
    menu->addSeparator();
    add({QStringLiteral("Refresh"), true}, actions.refresh);
    menu->addSeparator();
    add(relinkItem(state.fileExists, state.libraryOffline), actions.relink);
    return menu;
}

}  // namespace lumeret
