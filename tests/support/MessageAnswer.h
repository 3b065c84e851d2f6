#pragma once
// Answering the message box a widget raises in a loop of its own, from a test.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

namespace lumeret::testing {

// Runs `body`; a message box it raises is answered with the button `answer` (dismissed when it has
// none) once `delay` has passed. Answers the message's text, empty when none was raised. The timer
// goes with the call, so it never answers a later message.
inline QString answeringMessage(const std::function<void()>& body, QMessageBox::StandardButton answer = QMessageBox::NoButton,
                                std::chrono::milliseconds delay = std::chrono::milliseconds(200)) {
    QString raised;
    QTimer answering;
    answering.setSingleShot(true);
    QObject::connect(&answering, &QTimer::timeout, [&] {
        auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!message) return;
        raised = message->text();
        for (QAbstractButton* button : message->buttons()) {
            if (message->standardButton(button) == answer) button->click();
        }
        if (message->isVisible()) message->reject();
    });
    answering.start(delay);
    body();
    return raised;
}

}  // namespace lumeret::testing
