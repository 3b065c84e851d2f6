#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class QWidget;

namespace lumeret {

enum class AlertStyle { warning, informational, critical };

struct AlertRequest {
    QString messageText;
    QString informativeText;
    // In order; the first answers 1000, the second 1001, the third 1002.
    QStringList buttons;
    AlertStyle style = AlertStyle::warning;
    // Shown below the texts; stays owned by the caller, who reads it after the answer.
    QWidget* accessoryView = nullptr;
};

// Every modal alert of the program goes through the shared presenter, so tests can script answers.
class AlertPresenter {
public:
    static constexpr int firstButtonReturn = 1000;

    virtual ~AlertPresenter() = default;

    // Application-modal; returns 1000 + the index of the chosen button.
    virtual int runModal(const AlertRequest& request) = 0;
    // Window-modal on `window`; the completion runs later on the main thread with the answer.
    virtual void beginSheet(const AlertRequest& request, QWidget* window, std::function<void(int)> completion) = 0;

    static AlertPresenter& shared();
    // Replaces the shared presenter (not owned); nullptr goes back to the real dialogs.
    static void setShared(AlertPresenter* presenter);
};

// Real alerts: a message box with the buttons in order and the brand fonts; its texts are plain text.
class QtAlertPresenter : public AlertPresenter {
public:
    // The message box these alerts show, built but not shown; the caller owns it.
    static QWidget* build(const AlertRequest& request, QWidget* parent = nullptr);
    // Sets the informative text of such a box: selectable and copyable, and a name or command in curly
    // quotes (a path, a command to paste) is never broken across lines or within a word.
    static void setInformativeText(QWidget* box, const QString& text);
    // `text` in lines at most `width` wide as `advance` measures them, or as wide as its widest word or
    // quoted part, broken only at spaces outside “…” and where it has line breaks of its own. Its
    // lines joined with spaces are `text` again.
    static QString lines(const QString& text, const std::function<int(const QString&)>& advance, int width);

    int runModal(const AlertRequest& request) override;
    void beginSheet(const AlertRequest& request, QWidget* window, std::function<void(int)> completion) override;
};

// Answers from a script: each alert takes the next scripted button index, and may first edit its
// accessory view as a user would. Sheet answers arrive on the next turn of the event loop, as real
// ones do.
class ScriptedAlertPresenter : public AlertPresenter {
public:
    struct Presented {
        AlertRequest request;
        bool asSheet = false;
        QWidget* window = nullptr;
    };

    // Throws std::logic_error at presentation when the index names no button of that alert.
    void enqueue(int buttonIndex, std::function<void(QWidget* accessory)> editAccessory = {});
    // Alerts shown with nothing scripted answer with this button (the first by default).
    void setDefaultButtonIndex(int buttonIndex) { defaultButtonIndex_ = buttonIndex; }

    const std::vector<Presented>& presented() const { return presented_; }
    std::size_t pendingAnswers() const { return answers_.size(); }

    int runModal(const AlertRequest& request) override;
    void beginSheet(const AlertRequest& request, QWidget* window, std::function<void(int)> completion) override;

private:
    struct Answer {
        int buttonIndex = 0;
        std::function<void(QWidget*)> editAccessory;
    };
    int answer(const AlertRequest& request);

    std::deque<Answer> answers_;
    std::vector<Presented> presented_;
    int defaultButtonIndex_ = 0;
};

}  // namespace lumeret
