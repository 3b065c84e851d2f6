#include "platform/ui/AlertPresenter.h"

#include "platform/ui/Theme.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <stdexcept>

namespace lumeret {

namespace {

AlertPresenter* sharedOverride = nullptr;

QMessageBox::Icon iconFor(AlertStyle style) {
    switch (style) {
    case AlertStyle::informational:
        return QMessageBox::Information;
    case AlertStyle::critical:
        return QMessageBox::Critical;
    case AlertStyle::warning:
        break;
    }
    return QMessageBox::Warning;
}

// The accessory goes below the texts and above the buttons, as on the design's alerts.
void placeAccessory(QMessageBox* box, QWidget* accessory) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    auto* buttons = box->findChild<QDialogButtonBox*>();
    if (!grid) {
        return;
    }
    const int buttonsIndex = buttons ? grid->indexOf(buttons) : -1;
    if (buttonsIndex < 0) {
        grid->addWidget(accessory, grid->rowCount(), 1, 1, std::max(1, grid->columnCount() - 1));
        return;
    }
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    grid->getItemPosition(buttonsIndex, &row, &column, &rowSpan, &columnSpan);
    delete grid->takeAt(buttonsIndex);
    grid->addWidget(accessory, row, 1, 1, std::max(1, grid->columnCount() - 1));
    grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
}

// The informative text the box already holds, shown selectable and with quoted parts whole.
void layOutInformativeText(QMessageBox* message, const QString& text);

struct BuiltAlert {
    QMessageBox* box = nullptr;
    QList<QAbstractButton*> buttons;
};

BuiltAlert buildAlert(const AlertRequest& request, QWidget* parent) {
    BuiltAlert built;
    built.box = new QMessageBox(parent);
    QMessageBox* box = built.box;
    box->setIcon(iconFor(request.style));
    box->setText(request.messageText);
    box->setInformativeText(request.informativeText);
    // Texts are shown as written: a path such as "<b>x</b>" or "a&lt;b" is no markup, and a command
    // given to paste must read as the one meant. No alert of the program uses markup or links. The
    // box's own labels only: an accessory is the caller's and not placed yet.
    box->setTextFormat(Qt::PlainText);
    for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    QStringList titles = request.buttons;
    if (titles.isEmpty()) {
        titles << QStringLiteral("OK");
    }
    for (int i = 0; i < titles.size(); ++i) {
        // The first button is the default one; roles keep the platform's order of buttons.
        const QMessageBox::ButtonRole role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        // A title is shown as written: "Drag & Drop" must not turn its ampersand into a mnemonic.
        QString shown = titles[i];
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QPushButton* button = box->addButton(shown, role);
        built.buttons << button;
        if (i == 0) {
            box->setDefaultButton(button);
        }
        if (titles[i] == QStringLiteral("Cancel")) {
            box->setEscapeButton(button);
        }
    }
    if (titles.size() == 1) {
        box->setEscapeButton(built.buttons.constFirst());
    }
    if (request.accessoryView) {
        placeAccessory(box, request.accessoryView);
    }
    Theme::applyBrandFonts(box);
    // Laid out in the font it is shown in. Set once: setting it again lays the box out afresh, without
    // the accessory.
    layOutInformativeText(box, request.informativeText);
    return built;
}

int answerOf(const BuiltAlert& built) {
    const int index = static_cast<int>(built.buttons.indexOf(built.box->clickedButton()));
    if (index >= 0) {
        return AlertPresenter::firstButtonReturn + index;
    }
    // Closed without a button: the escape button's answer, else the last button's.
    const int escape = static_cast<int>(built.buttons.indexOf(built.box->escapeButton()));
    return AlertPresenter::firstButtonReturn + (escape >= 0 ? escape : static_cast<int>(built.buttons.size()) - 1);
}

// The caller keeps its accessory view after the box is gone.
void releaseAccessory(const AlertRequest& request) {
    if (request.accessoryView) {
        request.accessoryView->hide();
        request.accessoryView->setParent(nullptr);
    }
}

}  // namespace

QWidget* QtAlertPresenter::build(const AlertRequest& request, QWidget* parent) {
    return buildAlert(request, parent).box;
}

void QtAlertPresenter::setInformativeText(QWidget* box, const QString& text) {
    if (auto* message = qobject_cast<QMessageBox*>(box)) {
        message->setInformativeText(text);
        layOutInformativeText(message, text);
    }
}

namespace {

void layOutInformativeText(QMessageBox* message, const QString& text) {
    auto* label = message->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!label) {
        return;
    }
    label->setTextFormat(Qt::PlainText);
    // A command the text offers is selected and copied from here.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const qsizetype open = text.indexOf(QChar(0x201C));
    if (open < 0 || text.indexOf(QChar(0x201D), open) < 0) {
        // Prose alone: the label's own wrapping breaks only between words.
        label->setWordWrap(true);
        label->setAccessibleName(QString());
        return;
    }
    // The label's own wrapping would break a path after a slash or a hyphen, and a command between its
    // words: the lines are broken here instead, only between words outside quotes.
    const QFontMetrics metrics(label->font());
    const QScreen* screen = label->screen() ? label->screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    const int width = std::min(metrics.averageCharWidth() * 66, screenWidth / 2);
    label->setWordWrap(false);
    label->setText(
        QtAlertPresenter::lines(text, [&](const QString& line) { return metrics.horizontalAdvance(line); }, width));
    // Read as written, not line by line.
    label->setAccessibleName(text);
}

}  // namespace

QString QtAlertPresenter::lines(const QString& text, const std::function<int(const QString&)>& advance, int width) {
    std::vector<QStringList> paragraphs;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        // Words: spaces inside a quoted part that is closed are no break.
        QStringList words;
        QString word;
        bool quoted = false;
        for (qsizetype i = 0; i < paragraph.size(); ++i) {
            const QChar c = paragraph[i];
            if (!quoted && c == QChar(0x201C) && paragraph.indexOf(QChar(0x201D), i + 1) >= 0) {
                quoted = true;
            } else if (quoted && c == QChar(0x201D)) {
                quoted = false;
            }
            if (c == QLatin1Char(' ') && !quoted) {
                words << word;
                word.clear();
            } else {
                word += c;
            }
        }
        words << word;
        paragraphs.push_back(words);
    }
    // The widest word widens the alert anyway: the other lines may take as much.
    for (const QStringList& words : paragraphs) {
        for (const QString& word : words) width = std::max(width, advance(word));
    }
    QStringList shown;
    for (const QStringList& words : paragraphs) {
        QString line = words.front();
        for (qsizetype i = 1; i < words.size(); ++i) {
            const QString longer = line + QLatin1Char(' ') + words[i];
            if (advance(longer) <= width) {
                line = longer;
            } else {
                shown << line;
                line = words[i];
            }
        }
        shown << line;
    }
    return shown.join(QLatin1Char('\n'));
}

AlertPresenter& AlertPresenter::shared() {
    if (sharedOverride) {
        return *sharedOverride;
    }
    static QtAlertPresenter real;
    return real;
}

void AlertPresenter::setShared(AlertPresenter* presenter) {
    sharedOverride = presenter;
}

int QtAlertPresenter::runModal(const AlertRequest& request) {
    BuiltAlert built = buildAlert(request, nullptr);
    built.box->setWindowModality(Qt::ApplicationModal);
    built.box->exec();
    const int result = answerOf(built);
    releaseAccessory(request);
    delete built.box;
    return result;
}

void QtAlertPresenter::beginSheet(const AlertRequest& request, QWidget* window, std::function<void(int)> completion) {
    BuiltAlert built = buildAlert(request, window ? window->window() : nullptr);
    built.box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    built.box->setAttribute(Qt::WA_DeleteOnClose, false);
    QMessageBox* box = built.box;
    QObject::connect(box, &QMessageBox::finished, box, [built, request, completion = std::move(completion)](int) {
        const int result = answerOf(built);
        releaseAccessory(request);
        built.box->deleteLater();
        if (completion) {
            completion(result);
        }
    });
    box->open();
}

void ScriptedAlertPresenter::enqueue(int buttonIndex, std::function<void(QWidget*)> editAccessory) {
    answers_.push_back({buttonIndex, std::move(editAccessory)});
}

int ScriptedAlertPresenter::answer(const AlertRequest& request) {
    Answer next{defaultButtonIndex_, {}};
    if (!answers_.empty()) {
        next = std::move(answers_.front());
        answers_.pop_front();
    }
    const int buttonCount = request.buttons.isEmpty() ? 1 : static_cast<int>(request.buttons.size());
    if (next.buttonIndex < 0 || next.buttonIndex >= buttonCount) {
        throw std::logic_error("scripted alert answer names no button of \"" + request.messageText.toStdString() +
                               "\"");
    }
    if (next.editAccessory && request.accessoryView) {
        next.editAccessory(request.accessoryView);
    }
    return firstButtonReturn + next.buttonIndex;
}

int ScriptedAlertPresenter::runModal(const AlertRequest& request) {
    presented_.push_back({request, false, nullptr});
    return answer(request);
}

void ScriptedAlertPresenter::beginSheet(const AlertRequest& request, QWidget* window,
                                        std::function<void(int)> completion) {
    presented_.push_back({request, true, window});
    const int result = answer(request);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [result, completion = std::move(completion)] {
            if (completion) {
                completion(result);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace lumeret
