/*
 * Draws a row of tabs by hand and turns clicks, arrow keys and accessible presses into a set of
 * selected tab indices. Painting, hit testing and the size hint all build on tabWidth(), so they
 * agree on where a tab lies. Mouse, keyboard and pressTab() meet in clickTab(), which asks the
 * static click() for the new set, stores it, repaints, announces it to assistive tools and calls
 * onChange last. configure() replaces labels and selection without calling onChange, so its caller
 * must already know the set it passes.
 */
#include "audition/view/ChannelTabsView.h"

#include "audition/view/ChannelTabsAccessible.h"
#include "platform/ui/AccessibleFace.h"
#include "platform/ui/Beep.h"
#include "platform/ui/Theme.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lumeret {

namespace {

// Counts user-perceived characters and returns the first `count` of them.
QString graphemePrefix(const QString& text, int count, int& total) {
    // Stepping by grapheme keeps a letter and its combining marks, or a surrogate pair, in one
    // piece. The walk goes on after the cut is found because `total` has to cover the whole text.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    total = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() != -1) {
        ++total;
        if (total == count) {
            cut = finder.position();
        }
    }
    // A text with fewer than `count` characters never sets the cut and comes back whole.
    return cut < 0 ? text : text.left(cut);
}

}  // namespace

ChannelTabsView::ChannelTabsView(QWidget* parent)
    : QWidget(parent),
      font_(Theme::brandFont(Theme::brandFamily, 11, QFont::Normal).value_or(Theme::systemFont(11, QFont::Normal))),
      activeFont_(Theme::headerFont()) {
    // Without tracking, move events arrive only while a button is held and the hover fill would
    // not follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // One Tab stop once it holds tabs, as a tab bar is; a click does not take the focus from the list.
    setFocusPolicy(Qt::NoFocus);
    AccessibleFace::setMaker(this, [](QWidget* w) { return new ChannelTabsAccessible(static_cast<ChannelTabsView*>(w)); });
}

namespace {

// The tabs whose selected state differs between the two sets.
std::vector<int> changedTabs(const std::set<int>& before, const std::set<int>& after) {
    std::vector<int> changed;
    // Both ranges must be sorted, which std::set guarantees. {0, 1} against {1, 2} gives {0, 2}.
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(changed));
    return changed;
}

}  // namespace

QString ChannelTabsView::shownLabel(const QString& label) {
    int total = 0;
    // One pass yields both the 13-character prefix and the total. A label of 14 characters is
    // returned whole; one of 15 becomes 13 plus the ellipsis, so the result never exceeds 14.
    const QString prefix = graphemePrefix(label, maximumCharacters - 1, total);
    if (total <= maximumCharacters) {
        return label;
    }
    return prefix + QStringLiteral("\u2026");
}

// Measures with the active font whatever the tab's state, so selecting a tab does not shift its
// neighbours. An advance of 31.2 rounds up to 32 and gives 32 + 20 = 52.
int ChannelTabsView::tabWidth(int index) const {
    const QFontMetricsF metrics(activeFont_);
    return static_cast<int>(std::ceil(metrics.horizontalAdvance(shownLabel(labels_[index])))) + 2 * horizontalPadding;
}

QRect ChannelTabsView::tabRect(int index) const {
    int x = 0;
    for (int i = 0; i < index; ++i) {
        // Each tab starts on the last pixel column of the one before: widths 52 and 40 put the
        // second tab at x = 51.
        x += tabWidth(i) - 1;
    }
    return QRect(x, 0, tabWidth(index), tabHeight);
}

int ChannelTabsView::totalWidth() const {
    if (labels_.isEmpty()) {
        return 0;
    }
    int total = 0;
    for (int i = 0; i < labels_.size(); ++i) {
        total += tabWidth(i);
    }
    // Takes off one pixel for each overlap, so the total meets the last tab's right edge: 52 + 40
    // - 1 = 91.
    return total - static_cast<int>(labels_.size() - 1);
}

QSize ChannelTabsView::sizeHint() const { return QSize(std::max(totalWidth(), 1), tabHeight); }

QString ChannelTabsView::joinedLabels() const { return labels_.join(QStringLiteral(" \u00B7 ")); }

void ChannelTabsView::configure(const QStringList& labels, const std::set<int>& selected) {
    // Must be taken before the members are overwritten. With new labels the old indices mean
    // nothing, so the comparison starts from an empty set and every selected tab counts as
    // changed.
    const std::set<int> before = labels_ == labels ? selected_ : std::set<int> {};
    labels_ = labels;
    selected_ = selected;
    // The set may hold indices that no label has. The keyboard starts on the lowest valid one, or
    // on tab 0 if there is none.
    const auto first = std::find_if(selected.begin(), selected.end(),
                                    [&labels](int index) { return index >= 0 && index < labels.size(); });
    keyboardTab_ = first != selected.end() ? *first : 0;
    setToolTip(labels.isEmpty() ? QString() : joinedLabels());
    // An empty row (no sound loaded) is no Tab stop: there is nothing in it to choose.
    setFocusPolicy(labels.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
    // Changing the focus policy does not take away focus already held, so an emptied row has to
    // pass it on itself.
    if (labels.isEmpty() && hasFocus()) {
        focusNextChild();
    }
    updateGeometry();
    resize(sizeHint());
    update();
    ChannelTabsAccessible::announce(this, changedTabs(before, selected_), false);
}

std::optional<int> ChannelTabsView::tabAt(const QPoint& point) const {
    // The first match wins, so the column two tabs share belongs to the left one.
    for (int i = 0; i < labels_.size(); ++i) {
        if (tabRect(i).contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

// Select-all takes precedence over toggle. Toggling 1 in {0, 1} leaves {0}; toggling 1 in {1}
// leaves {1} and sets `beeps`.
ChannelTabsView::ClickResult ChannelTabsView::click(const std::set<int>& selected, int index, int count, bool selectAll,
                                                   bool toggle) {
    ClickResult result{selected, false};
    if (selectAll) {
        result.selected.clear();
        for (int i = 0; i < count; ++i) {
            result.selected.insert(i);
        }
    } else if (toggle) {
        // erase() returning 0 means the tab was off, so it is switched on instead.
        if (result.selected.erase(index) == 0) {
            result.selected.insert(index);
        } else if (result.selected.empty()) {
            result.selected.insert(index);
            result.beeps = true;
        }
    } else {
        result.selected = {index};
    }
    return result;
}

void ChannelTabsView::mouseMoveEvent(QMouseEvent* event) {
    const auto hit = tabAt(event->position().toPoint());
    if (hit) {
        if (hit != hovered_) {
            hovered_ = hit;
            update();
        }
        // The drawn label may be shortened, so the tooltip carries the full one.
        setToolTip(labels_[*hit]);
    } else {
        if (hovered_) {
            hovered_.reset();
            update();
        }
        setToolTip(joinedLabels());
    }
}

void ChannelTabsView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_.reset();
    update();
}

void ChannelTabsView::mousePressEvent(QMouseEvent* event) { handleClick(event, 1); }

void ChannelTabsView::mouseDoubleClickEvent(QMouseEvent* event) { handleClick(event, 2); }

// Qt sends the double-click event in place of the second press, so a double click runs clickTab()
// twice: first as a plain click, then as select-all. onChange is called both times.
void ChannelTabsView::handleClick(QMouseEvent* event, int clickCount) {
    if (labels_.isEmpty() || event->button() != Qt::LeftButton) {
        return;
    }
    if (const auto hit = tabAt(event->position().toPoint())) {
        clickTab(*hit, event->modifiers(), clickCount);
    }
}

void ChannelTabsView::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Right ? 1 : event->key() == Qt::Key_Left ? -1 : 0;
    // Keys the row does not use go to the base class, which leaves them for the parent widget.
    if (step == 0 || labels_.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // At either end the key clicks the end tab again, as a click on it would.
    const int target = std::clamp(keyboardTab_ + step, 0, static_cast<int>(labels_.size()) - 1);
    clickTab(target, event->modifiers() & ~Qt::KeypadModifier, 1);
}

void ChannelTabsView::pressTab(int index) {
    if (index >= 0 && index < labels_.size()) clickTab(index, Qt::NoModifier, 1);
}

void ChannelTabsView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The row says it has the focus once this returns; the tab the keyboard is on says so after it.
    QMetaObject::invokeMethod(this, [this] { ChannelTabsAccessible::announce(this, {}, true); }, Qt::QueuedConnection);
}

void ChannelTabsView::clickTab(int index, Qt::KeyboardModifiers mods, int clickCount) {
    const bool selectAll = (mods & Qt::AltModifier) || clickCount > 1;
    const bool toggle = (mods & (Qt::ShiftModifier | Qt::ControlModifier)) != 0;
    const ClickResult result = click(selected_, index, static_cast<int>(labels_.size()), selectAll, toggle);
    const bool moved = keyboardTab_ != index;
    // Compared before selected_ is replaced; afterwards the two sets would be equal.
    const std::vector<int> changed = changedTabs(selected_, result.selected);
    keyboardTab_ = index;
    selected_ = result.selected;
    if (result.beeps) {
        Beep::play();
    }
    update();
    ChannelTabsAccessible::announce(this, changed, moved || !changed.empty());
    // Called last, so a handler that reads the row back sees the new state. It also runs when the
    // click left the set as it was.
    if (onChange) {
        onChange(selected_);
    }
}

void ChannelTabsView::paintEvent(QPaintEvent*) {
    if (labels_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath outline;
    // The half-pixel inset centres the one-pixel outline on whole pixels.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QColor selection = Theme::resolvedColor(Theme::selection(), this);
    const QColor field = Theme::resolvedColor(Theme::field(), this);
    const QColor onBlue = Theme::resolvedColor(Theme::onBlue(), this);
    const QColor secondary = Theme::resolvedColor(Theme::secondary(), this);
    const QColor lineControl = Theme::resolvedColor(Theme::lineControl(), this);

    painter.save();
    // Clips the fills so that the end tabs follow the rounded corners.
    painter.setClipPath(outline);
    for (int i = 0; i < labels_.size(); ++i) {
        const QRect r = tabRect(i);
        const bool isSelected = selected_.count(i) > 0;
        if (isSelected) {
            painter.fillRect(r, selection);
        } else if (hovered_ == i) {
            painter.fillRect(r, field);
        }
        painter.setFont(isSelected ? activeFont_ : font_);
        painter.setPen(isSelected ? onBlue : secondary);
        painter.drawText(QRectF(r.x(), 4, r.width(), 15), Qt::AlignHCenter | Qt::AlignVCenter, shownLabel(labels_[i]));
    }
    painter.restore();

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(lineControl, 1));
    // The outline is drawn piece by piece, clipped to each unselected tab, so no grey border runs
    // around a selected fill.
    for (int i = 0; i < labels_.size(); ++i) {
        if (selected_.count(i) > 0) {
            continue;
        }
        painter.save();
        painter.setClipRect(tabRect(i));
        painter.drawPath(outline);
        painter.restore();
    }
    if (labels_.size() > 1) {
        QPainterPath separators;
        for (int i = 0; i + 1 < labels_.size(); ++i) {
            // Neighbouring selected tabs get no line between them and read as one block.
            if (selected_.count(i) > 0 && selected_.count(i + 1) > 0) {
                continue;
            }
            const QRect r = tabRect(i);
            // The centre of the shared column: a tab at 0 with width 52 puts the line at 51.5.
            const double x = r.x() + r.width() - 0.5;
            separators.moveTo(x, 0.5);
            separators.lineTo(x, height() - 0.5);
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawPath(separators);
    }
    if (hasFocus() && keyboardTab_ < labels_.size()) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(focusRingColor(selected_.count(keyboardTab_) > 0), 2));
        painter.drawRoundedRect(QRectF(tabRect(keyboardTab_)).adjusted(3, 3, -3, -3), 3, 3);
    }
}

QColor ChannelTabsView::focusRingColor(bool onSelectedTab) const {
    // The ring sits inside the tab, so the tab's fill is what it must stand out from (3:1 at least):
    // the light label colour on the selection, the text colour on the panel, in both appearances.
    return Theme::resolvedColor(onSelectedTab ? Theme::onBlue() : Theme::text(), this);
}

}  // namespace lumeret
