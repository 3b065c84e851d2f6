#pragma once

#include "catalogue/metadata/WAVMetadataIssue.h"
#include "diagnostics/DiagnosticDetails.h"
#include "transfer/destination/TransferDestinationPreferences.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/render/TransferRequest.h"

#include <QObject>
#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace lumeret {

class DragPanelController;

// What drag preparation uses of the application; a drag without a renderer does nothing.
struct DragPreparationServices {
    using Destination = std::variant<std::optional<std::filesystem::path>, std::exception_ptr>;
    // The folder to render into (nothing: the renderer's own cache), or the error of the lookup.
    std::function<void(const std::function<void(const Destination&)>& completion)> resolveDestination;
    std::function<TransferDestinationMode()> destinationMode;
    std::function<void(const TransferRequest& request, const std::optional<std::filesystem::path>& folder,
                       TransferRenderer::Completion completion)>
        render;
    // The notice and event details for metadata the copy keeps only in part; nothing when none is lost.
    struct Feedback {
        QString notice;
        DiagnosticDetails details;
    };
    std::function<std::optional<Feedback>(const std::vector<WAVMetadataIssue>& issues, const QString& resource,
                                          bool metadataTransformed)>
        metadataFeedback;
    // The source was used (the catalogue's use count).
    std::function<void(const std::filesystem::path& source)> recordUse;
};

// Prepare Drag & Drop: renders a transfer request into a deliverable file and opens the drag panel on
// it; the same panel is what the spot failure report offers. The newest panel replaces the one before.
// Main thread; answers arrive on the main queue and do nothing once this object is gone.
class DragPreparation : public QObject {
public:
    static inline const QString errorContext = QStringLiteral("Prepare Drag & Drop");

    DragPreparation(DragPreparationServices services, std::function<void(const QString&)> setStatus,
                    std::function<void(const std::exception_ptr&, const QString&)> showError,
                    QObject* parent = nullptr);
    ~DragPreparation() override;

    void renderForDrag(const TransferRequest& request);
    // Opens (or replaces) the drag panel on a prepared file.
    void openDragPanel(const std::filesystem::path& file);
    DragPanelController* dragPanel() const { return dragPanel_.get(); }

private:
    void rendered(const TransferRequest& request, const TransferRenderer::Result& result);

    DragPreparationServices services_;
    std::function<void(const QString&)> setStatus_;
    std::function<void(const std::exception_ptr&, const QString&)> showError_;
    std::unique_ptr<DragPanelController> dragPanel_;
};

}  // namespace lumeret
