/*
 * Shows a modal notice about pinned sounds unless a stored preference says it has been seen off,
 * and writes that preference when the box is still ticked on closing.
 */
#include "mainwindow/shelf/PinNotice.h"

#include "platform/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Theme.h"

#include <QCheckBox>

namespace lumeret {

void PinNotice::showIfNeeded(Preferences& preferences) {
    const QString key = QStringLiteral("Lumeret.PinInfoShown");
    if (preferences.boolValue(key)) return;
    QCheckBox check(QStringLiteral("Don't show this again"));
    check.setObjectName(QStringLiteral("pinInfoDontShow"));
    // Ticked from the start, so closing the notice without touching the box already stops it from
    // coming back.
    check.setChecked(true);
    check.setFont(Theme::brandFont(Theme::brandFamily, 12, QFont::Normal).value_or(Theme::systemFont(12, QFont::Normal)));
    AlertRequest alert;
    alert.messageText = QStringLiteral("Pinned Sounds Are Temporary");
    alert.informativeText = QStringLiteral(
        "Pinned sounds stay visible while you keep exploring this search. Starting a new search clears the "
        "selection. If you want a project-based list instead, use Favorites.");
    alert.buttons = {QStringLiteral("Got It")};
    alert.style = AlertStyle::informational;
    alert.accessoryView = &check;
    AlertPresenter::shared().runModal(alert);
    // The box is a local that is read once runModal returns. Unticked, nothing is written and the
    // next call shows the notice again.
    if (check.isChecked()) preferences.set(key, true);
}

}  // namespace lumeret
