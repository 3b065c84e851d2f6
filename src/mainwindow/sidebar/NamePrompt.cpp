/*
 * Lends a line edit on the stack to a modal alert and reads it back after the alert has closed.
 */
#include "mainwindow/sidebar/NamePrompt.h"

#include "platform/ui/AlertPresenter.h"

#include <QLineEdit>

namespace lumeret {

std::optional<QString> NamePrompt::request(const QString& title, const QString& prompt, const QString& initialValue) {
    QLineEdit field;
    field.setObjectName(QStringLiteral("namePromptField"));
    field.setText(initialValue);
    // With the whole initial value selected, the first key typed replaces it.
    field.selectAll();
    field.setMinimumWidth(260);
    AlertRequest alert;
    alert.messageText = title;
    alert.informativeText = prompt;
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    alert.style = AlertStyle::informational;
    // The alert gets only a pointer; the field lives until this function returns, so its text can
    // still be read after runModal.
    alert.accessoryView = &field;
    if (AlertPresenter::shared().runModal(alert) != AlertPresenter::firstButtonReturn) {
        return std::nullopt;
    }
    const QString name = field.text().trimmed();
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

}  // namespace lumeret
