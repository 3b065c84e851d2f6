#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QWidget;

namespace lumeret {

struct OpenPanelRequest {
    QString title;
    QString message;
    // The text of the default button.
    QString prompt;
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool canCreateDirectories = false;
    // Where the panel starts; empty leaves the panel's own default.
    QString directory;
    // File-name extensions without the dot (any letter case); empty allows every file.
    QStringList allowedExtensions;
};

struct SavePanelRequest {
    QString title;
    QString message;
    QString prompt;
    QString suggestedName;
    QString directory;
    QStringList allowedExtensions;
    bool canCreateDirectories = true;
};

// Every open and save panel of the program goes through the shared presenter, so tests can script the
// chosen path. An answer is the chosen absolute path, or nullopt when the user cancelled.
class FilePanelPresenter {
public:
    using Completion = std::function<void(std::optional<QString>)>;

    virtual ~FilePanelPresenter() = default;

    virtual std::optional<QString> runOpenPanel(const OpenPanelRequest& request) = 0;
    virtual std::optional<QString> runSavePanel(const SavePanelRequest& request) = 0;
    // Window-modal on `window`; the completion runs later on the main thread.
    virtual void beginOpenSheet(const OpenPanelRequest& request, QWidget* window, Completion completion) = 0;
    virtual void beginSaveSheet(const SavePanelRequest& request, QWidget* window, Completion completion) = 0;

    static FilePanelPresenter& shared();
    // Replaces the shared presenter (not owned); nullptr goes back to the real dialogs.
    static void setShared(FilePanelPresenter* presenter);

    // "Files (*.a *.b)" for the allowed extensions; empty when every file is allowed.
    static QString nameFilter(const QStringList& allowedExtensions);
};

class QtFilePanelPresenter : public FilePanelPresenter {
public:
    std::optional<QString> runOpenPanel(const OpenPanelRequest& request) override;
    std::optional<QString> runSavePanel(const SavePanelRequest& request) override;
    void beginOpenSheet(const OpenPanelRequest& request, QWidget* window, Completion completion) override;
    void beginSaveSheet(const SavePanelRequest& request, QWidget* window, Completion completion) override;
};

// Answers from a script: each panel takes the next scripted path or cancel (cancel when nothing is
// scripted). Sheet answers arrive on the next turn of the event loop, as real ones do.
class ScriptedFilePanelPresenter : public FilePanelPresenter {
public:
    struct Presented {
        std::variant<OpenPanelRequest, SavePanelRequest> request;
        bool asSheet = false;
        QWidget* window = nullptr;
    };

    void enqueuePath(const QString& path) { answers_.push_back(path); }
    void enqueueCancel() { answers_.push_back(std::nullopt); }

    const std::vector<Presented>& presented() const { return presented_; }
    std::size_t pendingAnswers() const { return answers_.size(); }

    std::optional<QString> runOpenPanel(const OpenPanelRequest& request) override;
    std::optional<QString> runSavePanel(const SavePanelRequest& request) override;
    void beginOpenSheet(const OpenPanelRequest& request, QWidget* window, Completion completion) override;
    void beginSaveSheet(const SavePanelRequest& request, QWidget* window, Completion completion) override;

private:
    std::optional<QString> next();
    void deliverLater(std::optional<QString> answer, Completion completion);

    std::deque<std::optional<QString>> answers_;
    std::vector<Presented> presented_;
};

}  // namespace lumeret
