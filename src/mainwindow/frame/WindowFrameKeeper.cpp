/*
 * Saves a window's frame in the preferences and puts it back at the next start. An event filter
 * turns moves and resizes into one delayed save and a close into an immediate one. Saving writes
 * Qt's own geometry bytes and a text frame with details of its display. Restoring applies the
 * bytes first and then lets the text frame, fitted to the attached screens, override them; the
 * window is centred only when neither works.
 */
#include "mainwindow/frame/WindowFrameKeeper.h"

#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "platform/Preferences.h"
#include "platform/ui/DisplayIdentity.h"
#include "platform/ui/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace lumeret {

WindowFrameKeeper::WindowFrameKeeper(QWidget& window, Preferences& preferences, QObject* parent)
    : QObject(parent), window_(window), preferences_(preferences) {
    // The window must outlive the keeper, whose destructor takes the filter off again.
    window_.installEventFilter(this);
    // The frame the window manager adds stays within the screen too, once it is known.
    WindowPlacement::install(&window_, WindowPlacement::Anchor::kept);
}

WindowFrameKeeper::~WindowFrameKeeper() {
    // A save still waiting is dropped here, not written.
    pendingSave_.cancel();
    window_.removeEventFilter(this);
}

std::vector<ScreenInfo> WindowFrameKeeper::attachedScreens(int* mainIndex) {
    std::vector<ScreenInfo> screens;
    const QList<QScreen*> list = QGuiApplication::screens();
    for (int i = 0; i < list.size(); ++i) {
        // The number is just the position in Qt's list, which can change as displays come and go;
        // the identity is therefore preferred when it is known.
        screens.push_back(ScreenInfo{list[i]->geometry(), list[i]->availableGeometry(), i, DisplayIdentity::of(list[i])});
        // Without a match the index stays as it was, so callers set it to 0 first.
        if (mainIndex && list[i] == QGuiApplication::primaryScreen()) *mainIndex = i;
    }
    return screens;
}

void WindowFrameKeeper::restore() {
    bool restoredByName = false;
    // A value of another type under this key is ignored, as if none were stored.
    if (const auto bytes = preferences_.object(autosaveKey); bytes && bytes->typeId() == QMetaType::QByteArray) {
        restoredByName = window_.restoreGeometry(bytes->toByteArray());
    }
    std::optional<QRect> result;
    if (const auto text = preferences_.string(frameKey)) {
        if (const auto saved = WindowFrame::parseRect(*text)) {
            std::optional<qint64> number;
            // The number is accepted as an integer or a double. With any other type it stays
            // unset, and without an identity the saved position picks the screen.
            if (const auto value = preferences_.object(displayKey);
                value && (value->typeId() == QMetaType::LongLong || value->typeId() == QMetaType::Double)) {
                number = value->toLongLong();
            }
            std::optional<QRect> oldVisible;
            if (const auto visible = preferences_.string(visibleFrameKey)) oldVisible = WindowFrame::parseRect(*visible);
            int mainIndex = 0;
            const auto screens = attachedScreens(&mainIndex);
            // Gives nothing when no screen is attached; the frame from the geometry bytes then
            // stands, if there was one.
            result = WindowFrame::frame(*saved, number, preferences_.string(displayIdentityKey),
                                        preferences_.boolValue(zoomedKey), oldVisible, screens, mainIndex);
        }
    }
    if (result) {
        WindowPlacement::setFrameGeometry(window_, *result);
    } else if (!restoredByName) {
        // A first start centres the window on the main screen; on a screen smaller than the window it
        // fits the window in as a saved frame would be, so no control starts out of sight.
        int mainIndex = 0;
        const auto screens = attachedScreens(&mainIndex);
        if (!screens.empty()) {
            QRect centred = WindowPlacement::frameGeometry(window_);
            centred.moveCenter(screens[static_cast<size_t>(mainIndex)].visibleFrame.center());
            // Only the main screen is passed, so the fallback lands on it even when the centred
            // corner lies outside. A window of 1400 x 900 on a visible area of 1280 x 720 ends up
            // filling that area.
            if (const auto fitted = WindowFrame::frame(centred, std::nullopt, std::nullopt, false, std::nullopt, {
                                                           screens[static_cast<size_t>(mainIndex)]})) {
                WindowPlacement::setFrameGeometry(window_, *fitted);
            }
        }
    }
    // Comes last because the limit depends on the size the window has just been given.
    limitToScreen();
}

void WindowFrameKeeper::limitToScreen() {
    const QScreen* screen = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // A window placed larger than the screen by the program keeps its size; a drag cannot grow it further.
    const QSize floor = window_.minimumSize().expandedTo(window_.size());
    // Only the size matters here, so the position is left at the origin. With a window of 2000 x
    // 900 and room for 1920 x 1080, the limit becomes 2000 x 1080.
    window_.setMaximumSize(WindowFrame::maximumSize(floor, QRect(QPoint(), WindowPlacement::room(window_))));
}

void WindowFrameKeeper::persist(bool immediate) {
    // Each new event replaces the waiting save, so a drag ends in one write, saveDelay after its
    // last step. An immediate save also takes the place of the waiting one.
    pendingSave_.cancel();
    if (immediate) {
        save();
        return;
    }
    // The block may come due after the keeper is gone, and then does nothing.
    QPointer<WindowFrameKeeper> weak(this);
    pendingSave_ = MainQueue::postAfter(saveDelay, [weak] {
        if (weak) weak->save();
    });
}

void WindowFrameKeeper::save() {
    const QRect frame = WindowPlacement::frameGeometry(window_);
    preferences_.set(autosaveKey, window_.saveGeometry());
    preferences_.set(frameKey, WindowFrame::rectString(frame));
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* screen = window_.screen();
    const qsizetype number = screen ? screens.indexOf(screen) : -1;
    // When the window's screen is not in the list, the display keys keep their earlier values and
    // only the frame is renewed.
    if (number >= 0) {
        preferences_.set(displayKey, static_cast<qint64>(number));
        if (const auto identity = DisplayIdentity::of(screen)) {
            preferences_.set(displayIdentityKey, *identity);
        } else {
            // A leftover identity would win over the new number at the next restore and point to
            // the wrong display.
            preferences_.remove(displayIdentityKey);
        }
        const QRect visible = screen->availableGeometry();
        preferences_.set(visibleFrameKey, WindowFrame::rectString(visible));
        // A window sized by hand to fill the area counts as zoomed too, so it fills the area again
        // on restore even if that has changed size.
        preferences_.set(zoomedKey, window_.isMaximized() || WindowFrame::fillsVisibleFrame(frame, visible));
    }
    Diagnostics::store().record(QStringLiteral("window_frame_saved"), QStringLiteral("ui"),
                                {{QStringLiteral("frame"), WindowFrame::rectString(frame)}});
    if (onSaved) onSaved();
}

// Only watches: each path returns false, so the window still gets its events.
bool WindowFrameKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Move:
        persist(false);
        break;
    case QEvent::Resize:
        persist(false);
        if (onResized) onResized();
        break;
    case QEvent::Close:
        // Saved at once, as the program may end before a delayed save comes due. The filter runs
        // before the window handles the event, so this happens even if the window then refuses to
        // close.
        persist(true);
        break;
    case QEvent::ScreenChangeInternal:
        // The new screen may have more or less room, so the old limit no longer fits.
        limitToScreen();
        break;
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate: {
        const QWidget* focus = window_.focusWidget();
        Diagnostics::store().record(
            QStringLiteral("window_focus_changed"), QStringLiteral("ui"),
            {{QStringLiteral("state"), event->type() == QEvent::WindowActivate ? QStringLiteral("key") : QStringLiteral("resigned")},
             {QStringLiteral("first_responder"), focus ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("none")}});
        break;
    }
    default:
        break;
    }
    return false;
}

}  // namespace lumeret
