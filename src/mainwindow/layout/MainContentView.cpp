/*
 * Stacks the header, shelf, results, resize strip and player area in one column and gives the
 * results the spare height. The player's height has two sources: the stored or dragged value in
 * playerHeight_ and the least height its panel needs at the current width. Drags, resizes, a new
 * panel and layout requests all end in applyPlayerHeight, which sets the larger of the two and
 * places the player's children by hand.
 */
#include "mainwindow/layout/MainContentView.h"

#include "mainwindow/layout/LayoutViews.h"
#include "mainwindow/layout/PlayerHeight.h"
#include "platform/Preferences.h"

#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lumeret {

namespace {

// Absent and non-numeric entries both give no value, so PlayerHeight::initial falls back to its
// standard height.
std::optional<double> storedHeight() {
    const auto value = Preferences::standard().object(PlayerHeight::preferenceKey);
    if (!value) return std::nullopt;
    bool ok = false;
    const double height = value->toDouble(&ok);
    return ok ? std::optional<double>(height) : std::nullopt;
}

}  // namespace

MainContentView::MainContentView(QWidget* statusLine, QWidget* parent)
    : QWidget(parent), header_(new SearchHeaderView(this)), shelf_(new QVBoxLayout), results_(new QWidget(this)),
      handle_(new PlayerResizeHandle(this)), player_(new PlayerBackgroundView(this)), statusLine_(statusLine),
      playerHeight_(PlayerHeight::initial(storedHeight())) {
    setObjectName(QStringLiteral("mainContent"));
    results_->setObjectName(QStringLiteral("resultsSlot"));
    player_->setObjectName(QStringLiteral("playerArea"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    shelf_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(shelf_);
    auto* resultsLayout = new QVBoxLayout(results_);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(results_, 1);
    column->addWidget(handle_);
    column->addWidget(player_);
    if (statusLine_) {
        statusLine_->setParent(player_);
    }
    // No panel is set yet, so this applies the stored height alone.
    applyPlayerHeight();
    // The panel asks for another height when what it shows needs more lines.
    player_->installEventFilter(this);
    QPointer<MainContentView> weak(this);
    handle_->onDrag = [weak](double distance) {
        if (weak) weak->resizePlayer(distance);
    };
}

void MainContentView::setPinnedShelf(QWidget* shelf) { shelf_->addWidget(shelf); }

void MainContentView::setResultsList(QWidget* list) { results_->layout()->addWidget(list); }

void MainContentView::setPlayerPanel(QWidget* panel) {
    playerPanel_ = panel;
    panel->setParent(player_);
    applyPlayerHeight();
    panel->show();
}

// Works from the chosen height, not the one on screen, and saves at every drag step. height() is
// that of the whole view, including the header.
void MainContentView::resizePlayer(double distance) {
    playerHeight_ = PlayerHeight::resized(playerHeight_, distance, height());
    Preferences::standard().set(PlayerHeight::preferenceKey, playerHeight_);
    applyPlayerHeight();
}

void MainContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width can change the height the panel needs, even when the chosen height stays the
    // same.
    applyPlayerHeight();
}

bool MainContentView::eventFilter(QObject* watched, QEvent* event) {
    // player_ has no layout, so Qt sends it a LayoutRequest when its visible panel's size needs
    // change. The event is only observed, not consumed.
    if (watched == player_ && event->type() == QEvent::LayoutRequest) {
        applyPlayerHeight();
    }
    return QWidget::eventFilter(watched, event);
}

// With a chosen height of 200 and a panel needing 190, the area becomes max(200, 29 + 190) = 219
// and the panel gets 190. playerHeight_ stays 200, so the area shrinks back once the panel needs
// less.
void MainContentView::applyPlayerHeight() {
    const int width = player_->width();
    // Never lower than the panel needs at this width: a narrow window must not cover its controls.
    const int needed = playerPanel_ && width > 0 && playerPanel_->hasHeightForWidth()
                           ? 29 + playerPanel_->heightForWidth(width)
                           : 0;
    const int height = std::max(static_cast<int>(std::lround(playerHeight_)), needed);
    player_->setFixedHeight(height);
    if (statusLine_) statusLine_->setGeometry(14, 7, std::max(0, width - 28), 16);
    if (playerPanel_) playerPanel_->setGeometry(0, 29, width, std::max(0, height - 29));
}

}  // namespace lumeret
