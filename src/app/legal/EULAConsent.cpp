/*
 * Turns the two bundled bilingual legal files into one Spanish and one English text and shows them
 * in a LegalWindowController. Data runs one way: each file is read and decoded, split at its
 * marker lines, then joined so that each tab holds the licence followed by the privacy policy. A
 * failure at any step discards the whole content, so a window never shows one document without the
 * other. Read-only windows stay in a shared list until they close, while the layout probe uses a
 * short-lived consent window of its own.
 */
#include "app/legal/EULAConsent.h"

#include "app/legal/LegalWindowController.h"
#include "platform/BundleInfo.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/WindowPlacement.h"

#include <QApplication>
#include <QFile>
#include <QStringDecoder>

namespace lumeret {

namespace {

// Entries are QPointers, so a window destroyed elsewhere leaves a null entry here, not a dangling
// pointer.
QList<QPointer<LegalWindowController>>& openWindows() {
    static QList<QPointer<LegalWindowController>> windows;
    return windows;
}

// Gives nothing for an empty path, a file that cannot be opened or bytes that are not valid UTF-8,
// so damaged text is not displayed.
std::optional<QString> readResource(const QString& name) {
    const QString path = BundleInfo::main().resourcePath(QStringLiteral("legal/") + name);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(file.readAll());
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

void showUnavailableAlert() {
    AlertRequest alert;
    alert.style = AlertStyle::critical;
    alert.messageText = QStringLiteral("Legal documents unavailable");
    alert.informativeText = QStringLiteral("The EULA and Privacy Policy could not be loaded. Reinstall Lumeret before using it.");
    alert.buttons = {QStringLiteral("Quit")};
    AlertPresenter::shared().runModal(alert);
}

}  // namespace

std::optional<LegalLanguages> EULAConsent::languageTexts(const QString& text, const QString& spanishMarker,
                                                         const QString& englishMarker, const QString& footerMarker) {
    // The language markers must fill a whole line and have a line break before them, so the same
    // word inside a sentence does not match, nor does a marker on the very first line. The footer
    // marker need only start a line.
    const QString spanishLine = QLatin1Char('\n') + spanishMarker + QLatin1Char('\n');
    const QString englishLine = QLatin1Char('\n') + englishMarker + QLatin1Char('\n');
    const qsizetype spanishAt = text.indexOf(spanishLine);
    const qsizetype englishAt = text.indexOf(englishLine);
    const qsizetype footerAt = text.lastIndexOf(QLatin1Char('\n') + footerMarker);
    if (spanishAt < 0 || englishAt < 0 || footerAt < 0) {
        return std::nullopt;
    }
    const qsizetype spanishEnd = spanishAt + spanishLine.size();
    const qsizetype englishEnd = englishAt + englishLine.size();
    // With markers ES, EN and F:, the text "T\nES\nhola\nEN\nhi\nF: x" gives spanishEnd 5,
    // englishAt 9, englishEnd 13 and footerAt 15, so the parts are "hola" and "hi". Adjacent
    // markers share one line break, which puts spanishEnd past englishAt and is refused.
    if (spanishEnd > englishAt || englishEnd > footerAt) {
        return std::nullopt;
    }
    const QString footer = text.mid(footerAt).trimmed();
    LegalLanguages result;
    result.spanish = text.mid(spanishEnd, englishAt - spanishEnd).trimmed() + QStringLiteral("\n\n") + footer;
    result.english = text.mid(englishEnd, footerAt - englishEnd).trimmed() + QStringLiteral("\n\n") + footer;
    return result;
}

std::optional<LegalContent> EULAConsent::loadContent() {
    const auto eula = readResource(QStringLiteral("EULA.txt"));
    const auto privacy = readResource(QStringLiteral("Privacy.txt"));
    if (!eula || !privacy) {
        return std::nullopt;
    }
    const QString spanish = QStringLiteral("ESPAÑOL");
    const QString english = QStringLiteral("ENGLISH");
    auto eulaTexts = languageTexts(*eula, spanish, english, QStringLiteral("Responsable / Licensor:"));
    auto privacyTexts = languageTexts(*privacy, spanish, english, QStringLiteral("Responsable / Controller:"));
    if (!eulaTexts || !privacyTexts) {
        return std::nullopt;
    }
    return LegalContent {*eulaTexts, *privacyTexts};
}

LegalLanguages EULAConsent::tabTexts(const LegalContent& content) {
    return {content.eula.spanish + QStringLiteral("\n\n\nPOLÍTICA DE PRIVACIDAD\n\n") + content.privacy.spanish,
            content.eula.english + QStringLiteral("\n\n\nPRIVACY POLICY\n\n") + content.privacy.english};
}

// Drops entries of destroyed windows first. The result refers to the live list, so it changes as
// windows open and close.
const QList<QPointer<LegalWindowController>>& EULAConsent::readOnlyWindows() {
    auto& windows = openWindows();
    windows.removeAll(nullptr);
    return windows;
}

LegalWindowController* EULAConsent::showReadOnly() {
    const auto content = loadContent();
    if (!content) {
        showUnavailableAlert();
        return nullptr;
    }
    const LegalLanguages texts = tabTexts(*content);
    auto* controller =
        new LegalWindowController(windowTitle, texts.spanish, texts.english, LegalWindowController::Mode::readOnly);
    openWindows().append(controller);
    WindowPlacement::install(controller, WindowPlacement::Anchor::centred);
    // The window does not delete itself on close, so this callback frees it. It runs inside the
    // window's own closeEvent, hence deleteLater and not delete.
    QPointer<LegalWindowController> weak(controller);
    controller->onClose = [weak] {
        if (weak) {
            openWindows().removeAll(weak);
            weak->deleteLater();
        }
    };
    controller->show();
    controller->raise();
    controller->activateWindow();
    return controller;
}

QString EULAConsent::runLayoutProbe() {
    const auto content = loadContent();
    if (!content) {
        throw LegalLayoutProbeError::unavailable();
    }
    const LegalLanguages texts = tabTexts(*content);
    // Consent mode is needed here: a read-only window does not track scrolling and keeps its mark
    // and accept buttons disabled.
    LegalWindowController controller(QStringLiteral("probe"), texts.spanish, texts.english,
                                     LegalWindowController::Mode::consent);
    controller.move(-10000, -10000);
    controller.show();
    controller.lower();
    try {
        const QString summary = controller.probeLayout();
        controller.hide();
        return summary;
    } catch (...) {
        controller.hide();
        throw;
    }
}

}  // namespace lumeret
