/*
 * Shows and hides a small floating card while one operation runs, and logs when it starts, appears
 * and ends. begin() stores the operation's ID and queues a delayed callback; that callback and the
 * host activation observers lead to refreshVisibility(), which creates, places, shows or hides the
 * window from the state at that moment. end() clears the state and hides the card, but only for
 * the ID still active. Callbacks hold a weak pointer to a shared cell with the controller's
 * address, so one that runs after destruction does nothing. runSelfCheck() plays these rules
 * through on a real controller.
 */
#include "mainwindow/spot/SpotProgressPanelController.h"

#include "diagnostics/Diagnostics.h"
#include "platform/HostActivity.h"
#include "platform/HostWindowControl.h"
#include "platform/ui/Theme.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <charconv>
#include <chrono>
#include <thread>

namespace lumeret {

namespace {

// The steady clock has an arbitrary zero but never runs backwards, so only the difference of two
// readings means anything, and the unsigned subtraction in end() cannot wrap.
uint64_t uptimeNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The card's background: a translucent rounded panel with a hairline and the accent bar on the left.
class SpotProgressSurface : public QWidget {
public:
    explicit SpotProgressSurface(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Colours are resolved inside paintEvent() and not stored, so a repaint is enough to
        // follow a theme change. Passing this as context ends the connection with the widget.
        QObject::connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this,
                         [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-unit inset keeps the whole 1 wide outline inside the widget: at 261 x 72 its
        // centre line runs from 0.5 to 260.5 across and from 0.5 to 71.5 down.
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(card, 10, 10);
        QColor fill = Theme::resolvedColor(Theme::panel(), this);
        // Scales the alpha the theme colour already has instead of replacing it, so 0.9 becomes
        // 0.54.
        fill.setAlphaF(fill.alphaF() * 0.6);
        painter.fillPath(path, fill);
        painter.setPen(QPen(Theme::resolvedColor(Theme::line(), this), 1));
        painter.drawPath(path);
        // The bar keeps 15 points clear above and below.
        painter.fillRect(QRectF(0, 15, 4.5, height() - 30), Theme::resolvedColor(Theme::accent(), this));
    }
};

// An indeterminate spinner: twelve spokes that fade around the circle, turning while shown.
class SpotProgressSpinner : public QWidget {
public:
    explicit SpotProgressSpinner(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(SpotProgressPanelController::accessibleName);
        // Twelve steps of 80 ms make one full turn in 960 ms.
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % 12;
            update();
        });
        timer_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const QColor base = Theme::resolvedColor(Theme::secondary(), this);
        for (int spoke = 0; spoke < 12; ++spoke) {
            QColor color = base;
            // Adding 12 keeps the remainder in 0 to 11, as % would give a negative result for
            // spokes below step_. With step_ at 3, spoke 3 gets 0 and a quarter of the base alpha,
            // while spoke 2 gets 11 and all of it. The brightest spoke therefore sits just behind
            // step_ and moves clockwise with it.
            color.setAlphaF(base.alphaF() * (0.25 + 0.75 * ((spoke - step_ + 12) % 12) / 11.0));
            // Each spoke rotates from the same centred origin; without save and restore the angles
            // would add up.
            painter.save();
            painter.rotate(spoke * 30.0);
            painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
            // The round cap adds 1.1 beyond the end at 10.5, so a spoke reaches 11.6 and still
            // fits the radius of 12 that makePanel() gives the spinner.
            painter.drawLine(QPointF(0, -5.5), QPointF(0, -10.5));
            painter.restore();
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

QFont labelFont() {
    if (auto brand = Theme::brandFont(Theme::brandFamily, 18, QFont::DemiBold)) return *brand;
    return Theme::systemFont(18, QFont::DemiBold);
}

}  // namespace

// An empty front test is replaced by the default one, so refreshVisibility() can call
// targetIsFrontmost_ without checking it.
SpotProgressPanelController::SpotProgressPanelController(std::function<bool()> targetIsFrontmost,
                                                         std::shared_ptr<HostActivity> activity)
    : targetIsFrontmost_(targetIsFrontmost ? std::move(targetIsFrontmost) : std::function<bool()>(defaultTargetIsFrontmost)),
      activity_(std::move(activity)),
      self_(std::make_shared<SpotProgressPanelController*>(this)) {
    if (activity_) {
        std::weak_ptr<SpotProgressPanelController*> weak = self_;
        // The refresh is posted rather than run inside the notification, and it captures only the
        // weak pointer, so it neither keeps the controller alive nor touches it once it is gone.
        auto refresh = [weak] {
            MainQueue::post([weak] {
                if (auto self = weak.lock()) (*self)->refreshVisibility();
            });
        };
        // Which host came forward is ignored, because refreshVisibility() asks the front test
        // itself.
        observerTokens_.push_back(activity_->addHostActivatedObserver([refresh](const QString&) { refresh(); }));
        observerTokens_.push_back(activity_->addApplicationActivatedObserver(refresh));
    }
}

SpotProgressPanelController::~SpotProgressPanelController() {
    cancelShow();
    if (activity_) {
        for (int token : observerTokens_) activity_->removeObserver(token);
    }
    // Refreshes already waiting in the main queue can no longer lock their weak pointer after
    // this.
    self_.reset();
    // The window has no parent, so the controller must delete it. The QPointer reads as null if
    // something else has already done so.
    if (panel_) {
        panel_->hide();
        delete panel_.data();
    }
}

bool SpotProgressPanelController::defaultTargetIsFrontmost() {
    return HostWindowControl::frontmost(proToolsIdentifier) != HostWindowControl::Frontmost::no;
}

bool SpotProgressPanelController::isVisible() const { return panel_ && panel_->isVisible(); }

QString SpotProgressPanelController::durationText(double milliseconds) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, milliseconds);
    if (error != std::errc()) return QStringLiteral("0.0");
    QString text = QString::fromLatin1(buffer, static_cast<int>(end - buffer));
    // Only plain whole numbers get the suffix: 181 becomes "181.0" and 180.25 stays as it is. The
    // letters catch exponents such as 1e+30 as well as nan and inf, where a suffix would spoil the
    // text.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')) &&
        !text.contains(QLatin1Char('i'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

// Clearing the item matters as much as cancelling it, since refreshVisibility() takes a set
// showWorkItem_ to mean that the delay is still running.
void SpotProgressPanelController::cancelShow() {
    if (showWorkItem_) showWorkItem_->cancel();
    showWorkItem_.reset();
}

void SpotProgressPanelController::begin(const QString& operationID) {
    // Repeating the active ID changes nothing: the start time, a running delay and a visible card
    // all stay. A different ID takes over, hides the card and starts a new delay.
    if (activeOperationID_ && *activeOperationID_ == operationID) return;
    cancelShow();
    if (panel_) panel_->hide();
    activeOperationID_ = operationID;
    // Time counts from here and not from the moment the card appears, so the logged duration
    // includes the show delay.
    startedAt_ = uptimeNanoseconds();
    Diagnostics::library(QStringLiteral("spot_progress_started"), {{QStringLiteral("operation_id"), operationID}});
    std::weak_ptr<SpotProgressPanelController*> weak = self_;
    showWorkItem_ = MainQueue::postAfter(showDelay, [weak, operationID] {
        auto self = weak.lock();
        if (!self) return;
        SpotProgressPanelController& controller = **self;
        // A callback for an operation that has since ended or been replaced must not show the card
        // for its successor early.
        if (!controller.activeOperationID_ || *controller.activeOperationID_ != operationID) return;
        // This has to come before the refresh, which would otherwise see the delay as still
        // running and hide the card.
        controller.showWorkItem_.reset();
        controller.refreshVisibility();
    });
}

void SpotProgressPanelController::end(const QString& operationID) {
    if (!activeOperationID_ || *activeOperationID_ != operationID) return;
    // Nanoseconds to milliseconds: 250000000 becomes 250.0. An operation that ends before the
    // delay is over is logged too, though its card was never shown.
    const double milliseconds = static_cast<double>(uptimeNanoseconds() - startedAt_) / 1000000.0;
    Diagnostics::library(QStringLiteral("spot_progress_hidden"),
                         {{QStringLiteral("operation_id"), operationID},
                          {QStringLiteral("duration_ms"), durationText(milliseconds)}});
    // With the ID gone, an activation refresh that is still queued finds no operation and leaves
    // the card hidden.
    activeOperationID_.reset();
    cancelShow();
    if (panel_) panel_->hide();
}

// The one place that shows the card. It needs an active operation, a finished delay and the target
// in front. If the target loses the front, a later refresh hides the card; once it is back, the
// next refresh shows it without a new delay.
void SpotProgressPanelController::refreshVisibility() {
    if (!activeOperationID_ || showWorkItem_ || !targetIsFrontmost_()) {
        if (panel_) panel_->hide();
        return;
    }
    if (!panel_) panel_ = makePanel();
    // Centred in the visible area of the screen under the pointer, on every refresh.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // No screen is found when the pointer lies outside all of them; the primary one then serves.
    // With no screen at all the window keeps its position.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // For an available area of 1920 x 1040 at the origin, x is 960 - 130.5 = 829.5, rounded to
        // 830, and y is 520 - 36 = 484.
        panel_->move(qRound(area.x() + area.width() / 2.0 - width * 0.5),
                     qRound(area.y() + area.height() / 2.0 - height * 0.5));
    }
    // A card that is already up is only moved. The log entry below therefore marks each change
    // from hidden to visible, which can happen more than once per operation.
    if (panel_->isVisible()) return;
    Diagnostics::library(QStringLiteral("spot_progress_shown"), {{QStringLiteral("operation_id"), *activeOperationID_}});
    panel_->show();
    panel_->raise();
}

// Returns a hidden window without a parent, which the caller owns; the surface, spinner and label
// are its descendants and are deleted with it.
QWidget* SpotProgressPanelController::makePanel() {
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                           Qt::NoDropShadowWindowHint);
    panel->setObjectName(QStringLiteral("SpotProgressPanel"));
    // If showing the card activated this application, the host would lose the front and the next
    // refresh would hide the card again.
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel->setFocusPolicy(Qt::NoFocus);
    panel->setFixedSize(width, height);

    auto* surface = new SpotProgressSurface(panel);
    surface->setGeometry(0, 0, width, height);

    constexpr int spinnerSize = 24;
    constexpr int spinnerLeading = 30;
    auto* spinner = new SpotProgressSpinner(surface);
    spinner->setGeometry(spinnerLeading, (height - spinnerSize) / 2, spinnerSize, spinnerSize);

    auto* label = new QLabel(text, surface);
    label->setObjectName(QStringLiteral("SpotProgressLabel"));
    label->setAccessibleName(accessibleName);
    label->setFont(labelFont());
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The style sheet holds the colour as fixed text, so a theme change has to write it again; a
    // repaint alone would keep the old one.
    auto colour = [label] {
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::css(Theme::text(), label)));
    };
    colour();
    QObject::connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, label, colour);
    // The label must have its font before it is sized, and its size before it is centred
    // vertically. Its left edge is 30 + 24 + 15 = 69.
    label->adjustSize();
    const int labelLeading = spinnerLeading + spinnerSize + 15;
    label->move(labelLeading, (height - label->height()) / 2);
    return panel;
}

std::optional<QString> SpotProgressPanelController::runSelfCheck() {
    // Waits by pumping events, since a plain sleep would block the very callbacks under test. The
    // waits of 250 ms leave 70 ms beyond the show delay.
    auto sleep = [](std::chrono::milliseconds duration) {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // The front test is fixed to true and no activity is passed, so only begin(), end() and the
    // delay decide what is visible.
    SpotProgressPanelController controller([] { return true; });
    auto hidden = [&controller] { return !controller.isVisible(); };
    auto shownNonActivating = [&controller] {
        return controller.panel() && controller.panel()->isVisible() &&
               controller.panel()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
               controller.panel()->testAttribute(Qt::WA_ShowWithoutActivating);
    };
    const QString first = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    controller.begin(first);
    if (!hidden()) return QStringLiteral("Spot panel must be delayed");
    controller.end(first);
    sleep(std::chrono::milliseconds(250));
    if (!hidden()) return QStringLiteral("A finished short Spot must not show a stale panel");
    const QString second = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    controller.begin(second);
    // The first ID is no longer active here, so this call must leave the second operation's
    // pending delay alone.
    controller.end(first);
    sleep(std::chrono::milliseconds(250));
    if (!shownNonActivating()) return QStringLiteral("An older callback must not dismiss the new nonactivating panel");
    // Each send of a package announces its spot again; the card showing for it stays up, not delayed anew.
    controller.begin(second);
    if (!controller.isVisible() || controller.activeOperationID() != second)
        return QStringLiteral("Intermediate package sends must keep the panel visible");
    // The card lasts as long as its spot does: only the completion of the active operation ends it, never
    // the passing of time.
    sleep(std::chrono::milliseconds(250));
    if (!controller.isVisible() || controller.activeOperationID() != second)
        return QStringLiteral("Modern PTSL must retain its completion-based panel lifetime");
    controller.end(first);
    if (!controller.isVisible()) return QStringLiteral("A stale send callback must not dismiss a newer package");
    controller.end(second);
    // The window is expected to exist still: end() hides it and keeps it for the next operation.
    if (!controller.panel() || controller.isVisible() || controller.activeOperationID())
        return QStringLiteral("Settled sends and modal errors must dismiss the panel immediately");
    return std::nullopt;
}

}  // namespace lumeret
