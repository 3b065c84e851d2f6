/*
 * Shows the legal texts in one tab per language and, in consent mode, controls when they may be
 * accepted. Scroll changes and queued layout passes feed updateEndState, which makes a language
 * eligible once its end has been seen; marking it read then unlocks Accept for that language.
 * Three sets keyed by the tab's object name hold this progress, and refreshReadControls derives
 * the button texts and states from them. The answer is only recorded in response_, where the first
 * one given stays.
 */
#include "app/legal/LegalWindowController.h"

#include "app/legal/EULAConsent.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowKeys.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>

#include <cmath>

namespace lumeret {

namespace {

constexpr int textInset = 14;

// Falls back to the system font at the same size when the brand font is not available.
QFont brand(int size) {
    return Theme::brandFont(Theme::brandFamily, size, QFont::Normal).value_or(Theme::systemFont(size, QFont::Normal));
}

// Runs the event loop for a while so queued layout passes and scroll updates happen.
void spin(int milliseconds) {
    // Each pass lasts half the time, so spin(300) processes events for two rounds of about 150 ms.
    for (int i = 0; i < 2; ++i) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds / 2) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
}

// A text view that can tell how much of its text scrolling can bring into view.
class LegalTextView : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

    // The height of the laid-out text, insets included.
    double documentHeight() const {
        double height = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            height += blockBoundingRect(block).height();
        }
        return height + 2 * textInset;
    }

    // The height of text the view shows from the top down to the bottom of its last scroll position.
    double reachableHeight() {
        QScrollBar* bar = verticalScrollBar();
        // Scrolling to the bottom emits valueChanged, so in consent mode this measurement also
        // makes the language eligible. The old position is put back, but the eligibility stays.
        const int saved = bar->value();
        bar->setValue(bar->maximum());
        double top = 0;
        for (QTextBlock block = document()->begin(); block.isValid() && block != firstVisibleBlock();
             block = block.next()) {
            top += blockBoundingRect(block).height();
        }
        // At the bottom, contentOffset().y() is negative by the part of the first visible block
        // that is scrolled past, so subtracting it adds that part.
        top -= contentOffset().y();
        bar->setValue(saved);
        return top + viewport()->height() + 2 * textInset;
    }
};

}  // namespace

LegalWindowController::LegalWindowController(const QString& title, const QString& spanish, const QString& english,
                                             Mode mode)
    : QWidget(nullptr, Qt::Window), mode_(mode) {
    // The window must outlive its closing: the probe keeps one on the stack, and read-only windows
    // are freed through onClose.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(title);
    resize(720, 650);
    setMinimumSize(460, 420);
    // The interface must exist before refreshReadControls, which uses the buttons and calls
    // resizeEvent directly. The resize above is harmless without children because Qt holds back a
    // hidden widget's resize event until it is shown.
    buildInterface(spanish, english);
    Theme::applyBrandFonts(this);
    refreshReadControls();
    scheduleLayout();
}

LegalWindowController::~LegalWindowController() = default;

// Null for an index without a tab.
QPlainTextEdit* LegalWindowController::textView(int tab) const {
    return tabs_ ? qobject_cast<QPlainTextEdit*>(tabs_->widget(tab)) : nullptr;
}

void LegalWindowController::buildInterface(const QString& spanish, const QString& english) {
    tabs_ = new QTabWidget(this);
    const auto addTab = [this](const QString& language, const QString& label, const QString& text) {
        auto* view = new LegalTextView(tabs_);
        // The object name is the language key that selectedLanguage returns and the progress sets
        // store.
        view->setObjectName(language);
        view->setReadOnly(true);
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        view->setFont(brand(13));
        view->document()->setDocumentMargin(textInset);
        QPalette palette = view->palette();
        palette.setColor(QPalette::Base, Theme::resolvedColor(Theme::field(), this));
        palette.setColor(QPalette::Text, Theme::resolvedColor(Theme::text(), this));
        view->setPalette(palette);
        view->setPlainText(text);
        tabs_->addTab(view, label);
        QScrollBar* bar = view->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, [this, language] { updateEndState(language); });
        // The range matters as well as the value: a new width can rewrap the text until it fits,
        // with no scrolling by the reader.
        connect(bar, &QScrollBar::rangeChanged, this, [this, language] { updateEndState(language); });
    };
    addTab(QStringLiteral("es"), QStringLiteral("ES"), spanish);
    addTab(QStringLiteral("en"), QStringLiteral("ENG"), english);
    tabs_->setCurrentIndex(0);
    Theme::applyStyleSheet(tabs_, [](const QWidget* w) {
        return QStringLiteral("QTabBar::tab { background: %1; color: %2; border: 1px solid %3; border-bottom: none;"
                              " padding: 4px 14px; margin-right: 2px; }"
                              "QTabBar::tab:selected { background: %4; color: %5; }"
                              "QTabWidget::pane { border: 1px solid %3; }")
            .arg(Theme::css(Theme::panel(), w), Theme::css(Theme::secondary(), w), Theme::css(Theme::line(), w),
                 Theme::css(Theme::field(), w), Theme::css(Theme::text(), w));
    });
    // Connected after the tabs are added, because adding the first one emits currentChanged and
    // the handler needs buttons that are created further down.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        scheduleLayout();
        updateEndState(selectedLanguage());
        refreshReadControls();
    });

    const QFont buttonFont = Theme::headerFont();
    quitButton_ = new QPushButton(QStringLiteral("Quit"), this);
    markReadButton_ = new QPushButton(QStringLiteral("Marcar leído"), this);
    acceptButton_ = new QPushButton(QStringLiteral("Accept"), this);
    for (QPushButton* button : {quitButton_, markReadButton_, acceptButton_}) {
        button->setFont(buttonFont);
        button->setAutoDefault(false);
    }
    acceptButton_->setDefault(mode_ == Mode::consent);
    acceptButton_->setToolTip(QStringLiteral("Read and mark both documents in the selected language before accepting."));
    markReadButton_->setEnabled(false);
    acceptButton_->setEnabled(false);
    markReadButton_->setVisible(mode_ == Mode::consent);
    acceptButton_->setVisible(mode_ == Mode::consent);
    connect(quitButton_, &QPushButton::clicked, this, [this] { close(); });
    connect(markReadButton_, &QPushButton::clicked, this, [this] { markCurrentTabRead(); });
    connect(acceptButton_, &QPushButton::clicked, this, [this] { accept(); });
    WindowKeys::install(this, mode_ == Mode::consent ? acceptButton_ : nullptr);
}

void LegalWindowController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // At 720 by 650 the tabs take 688 by 576 from (16, 16), leaving 58 pixels at the bottom for
    // the buttons.
    tabs_->setGeometry(16, 16, w - 32, h - 16 - 58);
    // Places a button against a right edge and returns the edge for the next one to its left. At
    // width 720 an 80 pixel Quit button starts at 624, and the next button ends at 616.
    const auto place = [h](QPushButton* button, int right) {
        const QSize size = button->sizeHint();
        button->setGeometry(right - size.width(), h - 12 - size.height(), size.width(), size.height());
        return right - size.width() - 8;
    };
    int right = place(quitButton_, w - 16);
    // isVisibleTo ignores that the window itself may still be hidden; isVisible would be false for
    // the layout done during construction.
    if (acceptButton_->isVisibleTo(this)) {
        right = place(acceptButton_, right);
        place(markReadButton_, right);
    }
    scheduleLayout();
}

void LegalWindowController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::resolvedColor(Theme::ground(), this));
}

QString LegalWindowController::selectedLanguage() const {
    QWidget* current = tabs_ ? tabs_->currentWidget() : nullptr;
    return current ? current->objectName() : QString();
}

// Merges requests: while one pass is queued, further calls do nothing. The zero timer runs it
// after the current event handling, when the tab has its new geometry.
void LegalWindowController::scheduleLayout() {
    if (layoutQueued_) {
        return;
    }
    layoutQueued_ = true;
    QPointer<LegalWindowController> weak(this);
    QTimer::singleShot(0, this, [weak] {
        if (weak) {
            weak->runLayout();
        }
    });
}

void LegalWindowController::runLayout() {
    layoutQueued_ = false;
    const QString language = selectedLanguage();
    auto* view = qobject_cast<QPlainTextEdit*>(tabs_->currentWidget());
    // A viewport this small has no real size yet. The language stays unready, and a later resize
    // or tab change queues another pass.
    if (!view || language.isEmpty() || view->viewport()->width() <= 1 || view->viewport()->height() <= 1) {
        return;
    }
    // Lays out the whole text now, so the scroll range is the full document.
    view->document()->documentLayout()->documentSize();
    layoutReady_.insert(language);
    updateEndState(language);
    refreshReadControls();
}

void LegalWindowController::updateEndState(const QString& language) {
    if (mode_ == Mode::readOnly) {
        return;
    }
    for (int i = 0; i < tabs_->count(); ++i) {
        auto* view = qobject_cast<QPlainTextEdit*>(tabs_->widget(i));
        if (!view || view->objectName() != language) {
            continue;
        }
        const QScrollBar* bar = view->verticalScrollBar();
        // With a range of 0 to 2000, a value of 1999 gives 0.9995 and counts as the end, while
        // 1990 gives 0.995 and does not.
        bool atEnd = bar->maximum() > bar->minimum() &&
                     double(bar->value() - bar->minimum()) / double(bar->maximum() - bar->minimum()) >= 0.999;
        // An empty scroll range means that all the text fits only once a layout pass has run;
        // before that it may just mean nothing was measured.
        if (!atEnd && layoutReady_.contains(language)) {
            // Everything fits, or the view shows the last line.
            atEnd = bar->maximum() == bar->minimum() || bar->value() >= bar->maximum();
        }
        // Eligibility is only added, so scrolling back up does not take it away.
        if (atEnd) {
            readEligible_.insert(language);
        }
    }
    refreshReadControls();
}

void LegalWindowController::refreshReadControls() {
    const QString language = selectedLanguage();
    if (language.isEmpty()) {
        markReadButton_->setEnabled(false);
        acceptButton_->setEnabled(false);
        return;
    }
    const bool spanish = language == QLatin1String("es");
    markReadButton_->setText(spanish ? QStringLiteral("Marcar leído") : QStringLiteral("Mark as read"));
    acceptButton_->setText(spanish ? QStringLiteral("Aceptar") : QStringLiteral("Accept"));
    if (mode_ == Mode::consent) {
        quitButton_->setText(spanish ? QStringLiteral("Salir") : QStringLiteral("Quit"));
    } else {
        quitButton_->setText(spanish ? QStringLiteral("Cerrar") : QStringLiteral("Close"));
    }
    acceptButton_->setToolTip(
        spanish ? QStringLiteral("Leé ambos documentos y marcalos como leídos en la pestaña elegida antes de aceptar.")
                : QStringLiteral("Read and mark both documents in the selected language before accepting."));
    markReadButton_->setToolTip(spanish ? QStringLiteral("Desplazate hasta el final del acuerdo y la política de privacidad.")
                                        : QStringLiteral("Scroll to the end of the agreement and privacy policy."));
    const bool consent = mode_ == Mode::consent;
    // Mark works once per language: after scrolling to the end it is enabled, and after marking it
    // turns off while Accept turns on. Switching to a tab not yet marked disables Accept again.
    markReadButton_->setEnabled(consent && readEligible_.contains(language) && !reachedEnd_.contains(language));
    acceptButton_->setEnabled(consent && reachedEnd_.contains(language));
    // Button widths follow their titles.
    if (width() > 0) {
        // Calls the handler directly because the size has not changed and Qt would send no event.
        // Holding layoutQueued_ true stops it from queuing a pass; otherwise runLayout would
        // refresh, refresh would queue runLayout, and so on without end. The earlier value is
        // restored so a pass already pending stays recorded.
        QResizeEvent event(size(), size());
        const bool queued = layoutQueued_;
        layoutQueued_ = true;
        resizeEvent(&event);
        layoutQueued_ = queued;
    }
}

void LegalWindowController::markCurrentTabRead() {
    const QString language = selectedLanguage();
    // Checked here too, since this method can be called without the button.
    if (readEligible_.contains(language)) {
        reachedEnd_.insert(language);
        refreshReadControls();
    }
}

void LegalWindowController::accept() {
    const QString language = selectedLanguage();
    if (acceptButton_->isEnabled() && reachedEnd_.contains(language)) {
        // Set before the answer, so a caller that sees response 1 also finds the language.
        completedLanguage_ = language;
        endModal(1);
    }
}

// Hides QWidget::close, which is not virtual, so a call through a QWidget pointer does not come
// here. In consent mode it records a refusal and leaves the window open.
void LegalWindowController::close() {
    if (mode_ == Mode::readOnly) {
        QWidget::close();
    } else {
        endModal(0);
    }
}

void LegalWindowController::endModal(int response) {
    // The first answer wins: closing the window after accepting still leaves 1.
    if (!response_) {
        response_ = response;
    }
}

void LegalWindowController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A window can be closed, shown and closed again; onClose runs only the first time. The
    // callback must not delete the window directly, because mode_ is read after it returns.
    if (std::exchange(closed_, true)) {
        return;
    }
    if (onClose) {
        onClose();
    }
    if (mode_ == Mode::consent) {
        endModal(0);
    }
}

// Needs a shown consent window, since it relies on real geometry and on the read controls. It
// leaves both tabs marked as read.
QString LegalWindowController::probeLayout() {
    QStringList entries;
    for (int i = 0; i < tabs_->count(); ++i) {
        tabs_->setCurrentIndex(i);
        spin(300);
        auto* view = textView(i);
        const QString language = view ? view->objectName() : QString();
        if (!view || language.isEmpty()) {
            throw LegalLayoutProbeError::failed(QStringLiteral("tab %1 has no text view").arg(i));
        }
        // Must come before reachableHeight, whose trip to the bottom would already enable the
        // button.
        if (markReadButton_->isEnabled()) {
            throw LegalLayoutProbeError::failed(language + QStringLiteral(": mark enabled before scrolling"));
        }
        // The scrollable height of the text against the height its layout needs.
        auto* text = static_cast<LegalTextView*>(view);
        QScrollBar* bar = view->verticalScrollBar();
        const double h = text->reachableHeight();
        const double before = text->documentHeight();
        view->document()->documentLayout()->documentSize();
        const double after = text->documentHeight();
        // Forcing the layout must not change the height by 1 or more, and the scrollable height
        // may fall short by at most 1. With 5000 before and after, a reachable height of 4999
        // passes and 4990 fails.
        if (!(std::abs(before - after) < 1) || after > h + 1) {
            throw LegalLayoutProbeError::failed(language + QStringLiteral(": lazy layout (height %1 of %2)")
                                                               .arg(qint64(h))
                                                               .arg(qint64(after)));
        }
        bar->setValue(bar->maximum());
        spin(100);
        if (!markReadButton_->isEnabled()) {
            throw LegalLayoutProbeError::failed(language + QStringLiteral(": mark not enabled at end"));
        }
        // click runs markCurrentTabRead before it returns, so Accept can be checked at once
        // without running the event loop.
        markReadButton_->click();
        if (!acceptButton_->isEnabled()) {
            throw LegalLayoutProbeError::failed(language + QStringLiteral(": accept not enabled after mark"));
        }
        // The cast drops the fraction, so a height of 5230.7 is reported as "es=5230pt".
        entries << language + QLatin1Char('=') + QString::number(qint64(after)) + QStringLiteral("pt");
    }
    return entries.join(QLatin1Char(' '));
}

}  // namespace lumeret
