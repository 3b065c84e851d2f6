#include "mainwindow/lists/NamePrompt.h"

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Beep.h"
#include "platform/ui/Theme.h"

#include <QLineEdit>
#include <QShowEvent>

namespace lumeret {

namespace {

// An alert gives the focus to its default button; the name field takes it back as it appears. The
// dialog then focuses it as a Tab would, which selects the whole proposed name, so the first key typed
// replaces the name and Return accepts what was typed.
class NameField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void showEvent(QShowEvent* event) override {
        QLineEdit::showEvent(event);
        if (!event->spontaneous()) setFocus(Qt::OtherFocusReason);
    }
};

}  // namespace

std::optional<QString> NamePrompt::request(const QString& title, const QString& prompt, const QString& initialValue) {
    NameField field;
    field.setObjectName(QStringLiteral("namePromptField"));
    field.setText(initialValue);
    field.setFixedSize(280, 24);
    field.setFont(Theme::rowFont());
    AlertRequest alert;
    alert.messageText = title;
    alert.informativeText = prompt;
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    alert.style = AlertStyle::informational;
    alert.accessoryView = &field;
    if (AlertPresenter::shared().runModal(alert) != AlertPresenter::firstButtonReturn) return std::nullopt;
    const QString name = field.text().trimmed();
    if (name.isEmpty()) {
        Beep::play();
        return std::nullopt;
    }
    return name;
}

}  // namespace lumeret
