/*
 * Turns a transfer request into a rendered file and a panel to drag it from, through a chain of
 * callbacks. renderForDrag asks for the destination folder and passes it to the renderer; rendered
 * then has the source's metadata inspected, opens the panel and sets the closing status. The
 * callbacks carry copies of the request and a guarded pointer to this object, since either step
 * may answer after it is gone. An error in the lookup or the render ends the chain at showError_.
 */
#include "mainwindow/spot/DragPreparation.h"

#include "diagnostics/Diagnostics.h"
#include "diagnostics/DiagnosticFailure.h"
#include "diagnostics/store/DiagnosticStore.h"
#include "mainwindow/spot/DragPanelController.h"
#include "mainwindow/spot/SpotMetadataAssessment.h"

#include <QPointer>
#include <QStringList>

#include <charconv>

namespace lumeret {

namespace {

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// A float as its shortest decimal text, whole numbers with ".0".
QString decimalText(float value) {
    // Without a format, to_chars writes the fewest digits that read back as the same float: 0.1f
    // gives 0.1, and -3 gives -3 before the suffix is added.
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return QStringLiteral("0.0");
    QString text = QString::fromLatin1(buffer, static_cast<int>(end - buffer));
    // A text with an exponent, such as 1e+20, gets no suffix, which would spoil the number.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

void recordTransfer(const QString& event, const DiagnosticDetails& details) {
    Diagnostics::store().record(event, QStringLiteral("transfer"), details);
}

}  // namespace

DragPreparation::DragPreparation(DragPreparationServices services, std::function<void(const QString&)> setStatus,
                                 std::function<void(const std::exception_ptr&, const QString&)> showError,
                                 QObject* parent)
    : QObject(parent), services_(std::move(services)), setStatus_(std::move(setStatus)),
      showError_(std::move(showError)) {}

// Defined here, where DragPanelController is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
DragPreparation::~DragPreparation() = default;

void DragPreparation::renderForDrag(const TransferRequest& request) {
    // Calling an empty std::function throws, so both are checked before any event or status goes
    // out.
    if (!services_.render || !services_.resolveDestination) return;
    const TransferDestinationMode mode =
        services_.destinationMode ? services_.destinationMode() : TransferDestinationMode::normal;
    QStringList channels;
    for (int channel : request.channels) channels << QString::number(channel);
    recordTransfer(QStringLiteral("drag_render_requested"),
                   {{QStringLiteral("path"), pathText(request.sourceURL)},
                    {QStringLiteral("destination_mode"), rawValue(mode)},
                    {QStringLiteral("pitch"), decimalText(request.pitchSemitones)},
                    {QStringLiteral("channels"), channels.join(QLatin1Char(','))},
                    {QStringLiteral("has_range"), request.range ? QStringLiteral("true") : QStringLiteral("false")}});
    if (setStatus_) {
        setStatus_(mode == TransferDestinationMode::proToolsSession ? QStringLiteral("Reading the current Pro Tools session…")
                                                                    : QStringLiteral("Preparing drag item…"));
    }
    // The request is captured by value, as the caller's reference need not last until the answer.
    QPointer<DragPreparation> weak(this);
    services_.resolveDestination([weak, request](const DragPreparationServices::Destination& destination) {
        if (!weak) return;
        // Only the exception alternative is a failure. A lookup that ends without a folder still
        // carries an optional, and the empty optional goes on to the renderer.
        if (const auto* error = std::get_if<std::exception_ptr>(&destination)) {
            if (weak->showError_) weak->showError_(*error, errorContext);
            return;
        }
        const auto folder = std::get<std::optional<std::filesystem::path>>(destination);
        // Set again because the Pro Tools mode has shown its session text until now.
        if (weak->setStatus_) weak->setStatus_(QStringLiteral("Preparing drag item…"));
        weak->services_.render(request, folder, [weak, request](const TransferRenderer::Result& result) {
            // The failure is recorded even when this object is gone; only the message to the user
            // depends on it.
            if (!result.succeeded()) {
                recordTransfer(QStringLiteral("drag_render_failed"),
                               {{QStringLiteral("path"), pathText(request.sourceURL)},
                                {QStringLiteral("error"), describeError(result.error)}});
                if (weak && weak->showError_) weak->showError_(result.error, errorContext);
                return;
            }
            if (weak) weak->rendered(request, result);
        });
    });
}

void DragPreparation::rendered(const TransferRequest& request, const TransferRenderer::Result& result) {
    // Copied out of the result, which is passed by reference and may not last until the inspection
    // answers.
    const std::filesystem::path output = result.file;
    recordTransfer(QStringLiteral("drag_render_ready"), {{QStringLiteral("source_path"), pathText(request.sourceURL)},
                                                         {QStringLiteral("output_path"), pathText(output)}});
    QPointer<DragPreparation> weak(this);
    SpotMetadataAssessment::inspectMetadataForTransfer(request.sourceURL, [weak, request, output](std::vector<WAVMetadataIssue> issues) {
        if (!weak) return;
        // Counted once the render has succeeded and the inspection has answered, whether or not
        // the user goes on to drag the file.
        if (weak->services_.recordUse) weak->services_.recordUse(request.sourceURL);
        // The panel opens before the metadata is judged, so partly kept metadata does not hold the
        // file back.
        weak->openDragPanel(output);
        std::optional<DragPreparationServices::Feedback> feedback;
        if (weak->services_.metadataFeedback) {
            feedback = weak->services_.metadataFeedback(issues, pathText(output), request.needsRender());
        }
        // The notice takes the place of the ready text, so a loss is not hidden behind a plain
        // success.
        if (feedback) {
            Diagnostics::library(QStringLiteral("metadata_partial"), feedback->details);
            if (weak->setStatus_) weak->setStatus_(feedback->notice);
        } else if (weak->setStatus_) {
            weak->setStatus_(QStringLiteral("Ready to drag ") + QString::fromStdString(output.filename().string()));
        }
    });
}

void DragPreparation::openDragPanel(const std::filesystem::path& file) {
    // The new panel is built first; the assignment then deletes the old one with its window,
    // whether that was still open or already closed. Pointers taken from dragPanel() earlier are
    // invalid from here on.
    dragPanel_ = std::make_unique<DragPanelController>(file);
    dragPanel_->showWindow();
}

}  // namespace lumeret
