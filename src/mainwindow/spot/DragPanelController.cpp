/*
 * Shows a small window that stays on top and whose tile can be dragged out as a file.
 * DragPanelController builds the window with one DragFileView filling it; the view paints the tile
 * and starts the drag once a pressed pointer has moved far enough. The drag's exec call holds
 * mouseMoveEvent until the drag is over, and dragEnded then closes the window if the file was
 * taken. Closing merely hides it, so it can be shown again until the controller deletes it.
 */
#include "mainwindow/spot/DragPanelController.h"

#include "platform/ui/Theme.h"

#include <QApplication>
#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace lumeret {

namespace {

QFont nameFont() {
    if (auto brand = Theme::brandFont(Theme::brandFamily, 12, QFont::Medium)) return *brand;
    return Theme::systemFont(12, QFont::Medium);
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

QString fileName(const std::filesystem::path& file) {
    return QString::fromStdString(file.filename().string());
}

}  // namespace

DragFileView::DragFileView(std::filesystem::path fileURL, QWidget* parent)
    : QWidget(parent), fileURL_(std::move(fileURL)), label_(new QLabel(this)) {
    label_->setObjectName(QStringLiteral("DragFileName"));
    label_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label_->setFont(nameFont());
    label_->setToolTip(fileName(fileURL_));
    // Presses and moves on the name go through to the view, so a drag can start there too.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The style sheet holds the colour as fixed text, so it has to be written again whenever the
    // appearance changes.
    auto colour = [this] {
        label_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::css(Theme::text(), label_)));
        update();
    };
    colour();
    // The tile and the name follow light and dark at once.
    QObject::connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this, colour);
    elideLabel();
}

void DragFileView::elideLabel() {
    // Long names lose their middle, so the start and the extension stay visible.
    const int available = std::max(0, width() - 24);
    // Starts from the full name each time, not from the label's text, so letters dropped at a
    // narrow width come back at a wider one.
    label_->setText(QFontMetrics(label_->font()).elidedText(fileName(fileURL_), Qt::ElideMiddle, available));
    const int lineHeight = QFontMetrics(label_->font()).height();
    label_->setGeometry(12, height() - 12 - lineHeight, available, lineHeight);
}

void DragFileView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideLabel();
}

void DragFileView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Theme::resolvedColor(Theme::accent(), this);
    // The view's own background.
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(background, withAlpha(accent, 0.12));

    // The tile: 62 × 70, its bottom 38 points above the view's bottom edge.
    const double midX = width() / 2.0;
    // In a view of 190 × 150 this is (64, 42, 62, 70), which ends at 112.
    const QRectF tile(midX - 31, height() - 38 - 70, 62, 70);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 6, 6);
    painter.fillPath(tilePath, withAlpha(accent, 0.22));
    painter.setPen(QPen(accent, 2));
    painter.drawPath(tilePath);

    // The waveform: 29 strokes around a centre line 73 points above the bottom edge.
    static constexpr double halfHeights[8] = {2, 6, 13, 7, 18, 9, 4, 15};
    // This is also the tile's middle: 150 - 73 = 77, and 42 + 35 = 77. Moving the tile means
    // changing both offsets.
    const double centreY = height() - 73.0;
    QPainterPath wave;
    for (int i = 0; i < 29; ++i) {
        // The strokes run from 21 left of the middle to 21 right of it, as 28 steps of 1.5 make
        // 42.
        const double x = midX - 21 + i * 1.5;
        // The eight heights repeat along the wave and are halved: an entry of 18 reaches 9 up and
        // 9 down.
        const double h = halfHeights[i % 8] * 0.5;
        wave.moveTo(x, centreY - h);
        wave.lineTo(x, centreY + h);
    }
    painter.setPen(QPen(accent, 2));
    painter.drawPath(wave);
}

std::unique_ptr<QMimeData> DragFileView::mimeData(const std::filesystem::path& file) {
    auto data = std::make_unique<QMimeData>();
    // fromLocalFile escapes characters such as # and %, which would otherwise be read as parts of
    // a URL.
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    return data;
}

void DragFileView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void DragFileView::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes. With a start distance of 10, a move of 4 across and 5
    // down is still a press, and one more point starts the drag.
    if (!(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Qt deletes the drag object itself once it is done, and the drag owns its mime data, hence
    // the release().
    auto* drag = new QDrag(this);
    drag->setMimeData(mimeData(fileURL_).release());
    // The file's icon, 56 × 64, centred under the pointer's start.
    const QIcon icon = QFileIconProvider().icon(QFileInfo(QString::fromStdString(fileURL_.string())));
    const QPixmap image = icon.pixmap(QSize(56, 64));
    // Without an icon the drag still starts, just with no picture set here.
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    }
    // exec runs an event loop in which the panel, and this view with it, can be deleted; the
    // guarded pointer is then null.
    QPointer<DragFileView> self(this);
    const Qt::DropAction performed = drag->exec(dragOperations, Qt::CopyAction);
    if (self) self->dragEnded(performed);
}

void DragFileView::dragEnded(Qt::DropAction performed) {
    if (performed == Qt::IgnoreAction) return;
    if (QWidget* panel = window()) panel->close();
}

DragPanelController::DragPanelController(const std::filesystem::path& fileURL) {
    window_ = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                                       Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    window_->setObjectName(QStringLiteral("DragPanel"));
    window_->setWindowTitle(title);
    // window_ and view_ must outlive a close, as showWindow and the destructor still use the
    // window.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setFixedSize(width, height);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new DragFileView(fileURL, window_);
    layout->addWidget(view_);
    Theme::applyStyleSheet(window_, [](const QWidget* panel) {
        return QStringLiteral("#DragPanel { background: %1; }").arg(Theme::css(Theme::panel(), panel));
    });
    // Centres within the area left free by the system's bars. With no screen, the position is left
    // to the platform.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window_->move(area.center() - QPoint(width / 2, height / 2));
    }
}

// The view is a child of the window and goes with it, so pointers from window() and fileView() end
// here.
DragPanelController::~DragPanelController() { delete window_; }

void DragPanelController::showWindow() {
    window_->show();
    window_->raise();
}

}  // namespace lumeret
