/*
 * Builds a fixed-size About window with an icon, the application's name and version, and a
 * link-like button for the legal documents. The constructor places everything once through frame,
 * which converts positions measured from the bottom into Qt's top-left coordinates. The button
 * only calls the function handed to the constructor, so the window knows nothing about how the
 * documents are shown.
 */
#include "app/menus/AboutWindow.h"

#include "platform/AppInfo.h"
#include "platform/ui/AccessibleFace.h"
#include "platform/ui/AppIcon.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowKeys.h"
#include "platform/ui/WindowPlacement.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace lumeret {

namespace {

QFont brand(int size) {
    return Theme::brandFont(Theme::brandFamily, size, QFont::Normal).value_or(Theme::systemFont(size, QFont::Normal));
}

// The frames are laid out from the bottom-left corner, as the window's design gives them.
QRect frame(int x, int y, int w, int h) { return {x, AboutWindow::height - y - h, w, h}; }

// The height is the font size plus 7, and y is the bottom edge. The name at size 21 and y 143
// reaches up to 171, just below the icon at 174; the version reaches from 119 to 138.
QLabel* label(QWidget* parent, const QString& text, int size, int x, int y) {
    auto* result = new QLabel(text, parent);
    result->setFont(brand(size));
    result->setAlignment(Qt::AlignCenter);
    result->setGeometry(frame(x, y, 320, size + 7));
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::text(), parent));
    result->setPalette(palette);
    return result;
}

}  // namespace

AboutWindow::AboutWindow(std::function<void()> showLegalDocuments, QWidget* parent) : QWidget(parent, Qt::Window) {
    AccessibleFace::setRole(this, QAccessible::Dialog);
    setWindowTitle(QStringLiteral("About ") + AppInfo::name());
    setFixedSize(width, height);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    // A missing or unreadable icon leaves its place empty.
    icon_ = new QLabel(this);
    icon_->setGeometry(frame(148, 174, 64, 64));
    icon_->setAlignment(Qt::AlignCenter);
    if (const QIcon icon = AppIcon::icon(); !icon.isNull()) {
        // Asking for the pixmap at the screen's pixel ratio keeps the icon sharp on high-density
        // displays.
        icon_->setPixmap(icon.pixmap(QSize(64, 64), devicePixelRatioF()));
    }

    name_ = label(this, AppInfo::name(), 21, 20, 143);
    version_ = label(this, QStringLiteral("Preview version ") + AppInfo::version(), 12, 20, 119);

    legal_ = new QPushButton(QStringLiteral("EULA y Privacy"), this);
    legal_->setFlat(true);
    legal_->setCursor(Qt::PointingHandCursor);
    QFont font = brand(13);
    font.setUnderline(true);
    legal_->setFont(font);
    legal_->setGeometry(frame(40, 48, 280, 25));
    // The name includes the alpha value, so a translucent theme colour keeps its opacity in the
    // style sheet.
    legal_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                              .arg(Theme::resolvedColor(Theme::blueText(), this).name(QColor::HexArgb)));
    connect(legal_, &QPushButton::clicked, this, [showLegalDocuments] {
        // An empty function is allowed and makes the button do nothing; calling it would throw.
        if (showLegalDocuments) {
            showLegalDocuments();
        }
    });
    WindowKeys::install(this);
    WindowPlacement::install(this, WindowPlacement::Anchor::centred);
}

void AboutWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is resolved at each paint, not stored.
    painter.fillRect(rect(), Theme::resolvedColor(Theme::ground(), this));
}

}  // namespace lumeret
