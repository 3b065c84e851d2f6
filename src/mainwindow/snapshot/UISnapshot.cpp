/*
 * Reports where the window's main parts lie and saves pictures of them under names derived from
 * one path. write leads the way: it checks the content view and the folder, settles the layout,
 * sends the line to standard error, then renders and stores the content, the list and the header
 * in that order. The numbers come from frameOf and superFrame, the pictures from png. Nothing is
 * undone on failure, so an error late in the sequence leaves the earlier output in place.
 */
#include "mainwindow/snapshot/UISnapshot.h"

#include "platform/FileOps.h"
#include "platform/NativeError.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

#include <QDir>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>

namespace lumeret::UISnapshot {

namespace {

// Whole values below 1e15 get one decimal, so 28 reads 28.0. The rest get up to 17 significant
// digits, enough to read the same double back: 0.1 becomes 0.10000000000000001.
QString number(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15) {
        return QString::number(value, 'f', 1);
    }
    return QString::number(value, 'g', 17);
}

// In the parent's coordinates; a window is its own origin.
QRectF frameOf(const QWidget* widget) {
    // A missing widget prints as (0.0, 0.0, 0.0, 0.0), so the line keeps its shape whatever views
    // are set.
    if (!widget) return {};
    if (widget->isWindow()) return QRectF(QPointF(0, 0), QSizeF(widget->size()));
    return QRectF(widget->geometry());
}

// The parent's frame, in the coordinates of the parent's own parent. A widget without a parent
// gives the empty rectangle.
QRectF superFrame(const QWidget* widget) { return widget ? frameOf(widget->parentWidget()) : QRectF(); }

std::optional<QByteArray> png(QWidget& widget) {
    // Applies the style now, as a widget that was never shown may not have it yet.
    widget.ensurePolished();
    const QImage image = widget.grab(widget.rect()).toImage();
    // A widget without any area ends here, as its image is null.
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    FileOps::atomicWrite(std::filesystem::path(QFile::encodeName(path).toStdString()),
                         std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace

QString rect(const QRectF& r) {
    return QStringLiteral("(") + number(r.x()) + QStringLiteral(", ") + number(r.y()) + QStringLiteral(", ") +
           number(r.width()) + QStringLiteral(", ") + number(r.height()) + QStringLiteral(")");
}

QString layoutLine(const Views& views) {
    // isHidden speaks of the field itself: one that is out of sight only because its parent is
    // hidden still prints false, as does a missing field.
    const bool hidden = views.searchField && views.searchField->isHidden();
    return QStringLiteral("UI SNAPSHOT content=") + rect(frameOf(views.content)) +
           QStringLiteral(" main=") + rect(superFrame(views.resultsList)) +
           QStringLiteral(" header=") + rect(superFrame(views.searchField)) +
           QStringLiteral(" search=") + rect(frameOf(views.searchField)) +
           QStringLiteral(" hidden=") + (hidden ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(" list=") + rect(frameOf(views.resultsList)) +
           QStringLiteral(" player=") + rect(superFrame(views.playerView)) +
           QStringLiteral(" playerView=") + rect(frameOf(views.playerView)) +
           QStringLiteral(" model=") + QString::number(views.modelCount);
}

QString companionPath(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    const QString stem = dot > 0 ? name.left(dot) : name;
    // The folder is cut from the path as written, slash included, so a relative path stays
    // relative. Only the last suffix goes: out/shot.v2.png with list.png gives
    // out/shot.v2.list.png.
    const QString folder = path.left(path.size() - name.size());
    return folder + stem + QLatin1Char('.') + extension;
}

void write(const Views& views, const QString& path) {
    if (!views.content) {
        throw NativeError(NativeError::fileDomain, featureUnsupported, QStringLiteral("The window has no content view."));
    }
    const QFileInfo destination(path);
    // Checked before the line goes out, so a wrong folder leaves neither a line nor a file.
    if (!destination.absoluteDir().exists()) {
        throw NativeError::fileWrite(ENOENT, QStringLiteral("The folder ") + destination.absolutePath() +
                                                 QStringLiteral(" does not exist; no snapshot was written."));
    }
    QWidget& content = *views.content;
    // Pending geometry changes would otherwise wait for the event loop, and the line would give
    // old positions.
    if (QLayout* layout = content.layout()) layout->activate();
    content.update();

    // Sent before the rendering, so the numbers are there even when a picture fails.
    const QByteArray line = (layoutLine(views) + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);

    const auto whole = png(content);
    if (!whole) {
        throw NativeError(NativeError::fileDomain, NativeError::fileWriteUnknown,
                          QStringLiteral("Could not render the window."));
    }
    writeFile(path, *whole);
    if (views.resultsList) {
        if (const auto list = png(*views.resultsList)) writeFile(companionPath(path, QStringLiteral("list.png")), *list);
    }
    if (views.searchField && views.searchField->parentWidget()) {
        if (const auto header = png(*views.searchField->parentWidget())) {
            writeFile(companionPath(path, QStringLiteral("header.png")), *header);
        }
    }
}

}  // namespace lumeret::UISnapshot
