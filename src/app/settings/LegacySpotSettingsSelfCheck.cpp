/*
 * Checks the real Settings window's layout without putting it on screen. run() builds the window
 * and hands it to verify(), which forces a layout, flattens the widget tree, finds the selector
 * and the footer by their content, and tests that both are visible and inside the window. verify()
 * returns its first failure as text, and run() throws that as a CheckError. Only after the checks
 * pass, and only when a path was given, is the window rendered to a PNG and saved.
 */
#include "app/settings/LegacySpotSettingsSelfCheck.h"

#include "app/settings/SegmentedControl.h"
#include "app/settings/TransferSettingsController.h"
#include "platform/Preferences.h"
#include "transfer/destination/TransferDestinationPreferences.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>

#include <memory>

namespace lumeret {

namespace {

const QString selectorName = QStringLiteral("legacy Spot selector");
const QString footerName = QStringLiteral("saved-changes footer");
const QString footerText = QStringLiteral("Changes are saved automatically.");

// Shortest form that keeps a digit after the point: 20.0, 12.5.
QString number(double value) {
    QString text = QString::number(value, 'g', 17);
    // The rectangles hold whole numbers, so 360 prints as "360" and becomes "360.0" here. A text
    // with an exponent stays as it is, since adding ".0" after the exponent would not give a
    // number.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString rectText(const QRect& rect) {
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(number(rect.x()), number(rect.y()), number(rect.width()), number(rect.height()));
}

bool isSelector(QWidget* widget) {
    auto* control = dynamic_cast<SegmentedControl*>(widget);
    // The count is tested first, so segments 0 and 1 are only asked for when they exist. The match
    // rests on the exact captions: changing them in the Settings window makes the check report the
    // selector as not found.
    return control && control->segmentCount() == 2 && control->segment(0)->text() == QStringLiteral("PTSL") &&
           control->segment(1)->text() == QStringLiteral("Apple Events");
}

// Accepts the text in a label or in a line edit, but it must match in full.
bool isFooter(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text() == footerText;
    }
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        return field->text() == footerText;
    }
    return false;
}

// Goes from the parent down, because activating a parent's layout sets the sizes its children then
// lay themselves out in. A window that was never shown may not have had this done yet, and the
// clipping test would read outdated geometry.
void layOut(QWidget* view) {
    view->ensurePolished();
    if (QLayout* layout = view->layout()) {
        layout->activate();
    }
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        layOut(child);
    }
}

}  // namespace

QList<QWidget*> LegacySpotSettingsSelfCheck::descendants(QWidget* view) {
    QList<QWidget*> result;
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        result << child << descendants(child);
    }
    return result;
}

bool LegacySpotSettingsSelfCheck::isVisible(QWidget* view, QWidget* root) {
    for (QWidget* current = view; current; current = current->parentWidget()) {
        // Hidden on purpose; a window never put on screen is not.
        if (current->isHidden() && current->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
            return false;
        }
        // Tested after the hidden check, so a root that was itself hidden on purpose also gives
        // false.
        if (current == root) {
            return true;
        }
    }
    return false;
}

std::optional<QString> LegacySpotSettingsSelfCheck::verify(QWidget* content) {
    if (!content) {
        return QStringLiteral("Settings window has no content view");
    }
    layOut(content);
    const QList<QWidget*> all = descendants(content);
    QWidget* selector = nullptr;
    QWidget* footer = nullptr;
    // The first match in depth-first order wins; later widgets with the same content are not
    // examined.
    for (QWidget* widget : all) {
        if (!selector && isSelector(widget)) selector = widget;
        if (!footer && isFooter(widget)) footer = widget;
    }
    if (!selector) return QStringLiteral("Legacy Spot method selector was not found");
    if (!footer) return QStringLiteral("Settings saved-changes footer was not found");
    for (const auto& [control, name] : {std::pair {selector, selectorName}, std::pair {footer, footerName}}) {
        if (!isVisible(control, content)) {
            return name + QStringLiteral(" is hidden");
        }
        // The control's rectangle is moved into the content view's coordinates, since its own
        // position is relative to its direct parent. It must fit entirely: in a 400 by 300 view, a
        // control at (20, 280) of size 100 by 30 ends below the edge and is reported as "(20.0,
        // 280.0, 100.0, 30.0) outside (0.0, 0.0, 400.0, 300.0)".
        const QRect converted(control->mapTo(content, QPoint(0, 0)), control->size());
        if (!content->rect().contains(converted)) {
            return name + QStringLiteral(" is clipped by the Settings window (") + rectText(converted) +
                   QStringLiteral(" outside ") + rectText(content->rect()) + QLatin1Char(')');
        }
    }
    return std::nullopt;
}

void LegacySpotSettingsSelfCheck::run(const std::optional<std::filesystem::path>& output) {
    auto window = std::make_unique<TransferSettingsController>(TransferDestinationPreferences::shared(),
                                                               Preferences::standard());
    window->setAttribute(Qt::WA_DontShowOnScreen);
    // Runs before the output path is touched, so a failed check creates no directory and no file.
    if (const auto failure = verify(window.get())) {
        throw CheckError(*failure);
    }
    if (!output) {
        return;
    }
    // A bare file name has no parent path, and there is then no directory to create.
    if (output->has_parent_path()) {
        std::filesystem::create_directories(output->parent_path());
    }
    // grab() renders the widget into a pixmap, which does not need the window to be on screen.
    const QPixmap picture = window->grab();
    if (picture.isNull()) {
        throw CheckError(QStringLiteral("Could not allocate Settings snapshot"));
    }
    // The picture is encoded in memory first, so an encoding failure is reported before the target
    // file is opened.
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG") || data.isEmpty()) {
        throw CheckError(QStringLiteral("Could not encode Settings snapshot"));
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If opening,
    // writing or committing fails, a snapshot already at that path is left as it was.
    QSaveFile file(QFile::decodeName(output->c_str()));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        throw std::filesystem::filesystem_error(file.errorString().toStdString(), *output,
                                                std::make_error_code(std::errc::io_error));
    }
}

}  // namespace lumeret
