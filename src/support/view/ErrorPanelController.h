#pragma once

#include "diagnostics/SupportReport.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QNetworkReply;
class QPushButton;

namespace lumeret {

class DiagnosticCancellation;
class DiagnosticSnapshot;

// The support report panel for one incident: its issue's title and guidance, the last hour of history
// read in the background, and Copy Report, Save ZIP…, Send to Support, Download sent ZIP… and Close.
// Main thread only. The completion runs exactly once, when the panel finishes.
class ErrorPanelController : public QWidget {
public:
    // `guidance` replaces the guidance on the panel, for a reason the opener knows better
    // (the report itself is not changed).
    ErrorPanelController(const SupportReport& report, std::function<void()> completion, QWidget* parent = nullptr,
                         std::optional<QString> guidance = std::nullopt);
    ~ErrorPanelController() override;

    // Shows the panel (as a sheet on the parent it was made with, if any) and starts the history read.
    void present();
    // Closes and finishes the panel; the same as the Close button.
    void dismiss();

    void historySelectionChanged();
    void copyReport();
    void saveDiagnostic();
    void sendToSupport();
    void downloadSentArchive();

    const SupportReport& report() const { return report_; }
    const QString& currentText() const { return currentText_; }
    bool isClosed() const { return closed_; }
    bool isLoading() const { return loading_; }
    std::optional<std::filesystem::path> preparedArchive() const { return archiveURL_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* sendButton() const { return sendButton_; }
    QPushButton* downloadButton() const { return downloadButton_; }
    QCheckBox* historyButton() const { return historyButton_; }
    QString statusText() const;

    // What the review of a prepared archive shows.
    struct Review {
        QString listing;
        int64_t size = 0;
        QString checksum;
    };

    // How long the history read may run before the still-loading notice. Tests shorten it.
    static void setStillLoadingDelay(std::chrono::milliseconds delay);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class ReviewedAction { save, send };

    void buildPanel(const QString& guidance);
    QLabel* label(const QString& text, int size);
    QPushButton* button(const QString& title, void (ErrorPanelController::*action)());
    void refreshText();
    void loadHistory();
    void finish();
    void setStatus(const QString& text);
    void refreshSendButton();
    void deleteArchive();

    void prepareForReview(ReviewedAction action);
    void reviewPrepared(ReviewedAction action, bool historyIncluded);
    void showArchiveReview(const Review& review, ReviewedAction action, bool historyIncluded);
    void saveReviewedArchive(const std::filesystem::path& archive);
    void sendReviewedArchive(const std::filesystem::path& archive, bool includeHistory);
    void startUpload(const QByteArray& payload, const std::filesystem::path& archive);

    SupportReport report_;
    std::function<void()> completion_;
    std::shared_ptr<DiagnosticSnapshot> snapshot_;
    std::shared_ptr<DiagnosticCancellation> cancellation_;
    QPushButton* saveButton_ = nullptr;
    QCheckBox* historyButton_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QPushButton* downloadButton_ = nullptr;
    QByteArray submittedPayload_;
    QPointer<QNetworkReply> submissionTask_;
    std::optional<std::filesystem::path> archiveURL_;
    // Whether the prepared archive holds history; the review and the payload follow the archive.
    bool archiveHistoryIncluded_ = false;
    bool sending_ = false;
    bool sent_ = false;
    QLabel* status_ = nullptr;
    QString currentText_;
    bool loading_ = false;
    bool saving_ = false;
    bool closed_ = false;
};

}  // namespace lumeret
