#include "mainwindow/search/SearchField.h"

#include <QAction>
#include <QInputMethodEvent>
#include <QStyle>
#include <QToolButton>

namespace lumeret {

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) {
    // Named for assistive tools, which do not take the placeholder for a name.
    setAccessibleName(accessibleTitle);
    setPlaceholderText(placeholder);
    QAction* clear = addAction(style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
    clear->setToolTip(QStringLiteral("Clear"));
    // The button the field makes for the action shows only its icon.
    for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        button->setAccessibleName(clearTitle);
    }
    connect(clear, &QAction::triggered, this, &SearchField::pressClearButton);
    connect(this, &QLineEdit::textEdited, this, [this] { emit edited(); });
}

void SearchField::pressClearButton() {
    clear();
    emit cleared();
}

void SearchField::inputMethodEvent(QInputMethodEvent* event) {
    const QString before = text();
    hasMarkedText_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
    // A commit string changes the text through textEdited; a pre-edit change alone is an edit too.
    if (text() == before) {
        emit edited();
    }
}

}  // namespace lumeret
