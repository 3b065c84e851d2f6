#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace lumeret {

// The legal texts in two tabs, "ES" and "ENG". Read-only windows are only read and closed; a consent
// window asks the reader to scroll each text to its end and mark it read before Accept works.
class LegalWindowController : public QWidget {
public:
    enum class Mode { consent, readOnly };

    LegalWindowController(const QString& title, const QString& spanish, const QString& english, Mode mode);
    ~LegalWindowController() override;

    void markCurrentTabRead();
    void accept();
    void close();

    Mode mode() const { return mode_; }
    QTabWidget* tabs() const { return tabs_; }
    QPushButton* markReadButton() const { return markReadButton_; }
    QPushButton* acceptButton() const { return acceptButton_; }
    QPushButton* quitButton() const { return quitButton_; }
    QPlainTextEdit* textView(int tab) const;
    const std::optional<QString>& completedLanguage() const { return completedLanguage_; }
    // The modal answer of a consent window: 1 accepted, 0 quit; nothing while it is open.
    std::optional<int> response() const { return response_; }
    const QSet<QString>& layoutReady() const { return layoutReady_; }
    const QSet<QString>& readEligible() const { return readEligible_; }
    const QSet<QString>& reachedEnd() const { return reachedEnd_; }

    std::function<void()> onClose;

    // Checks that every tab lays out completely and the read controls behave; "es=NNNpt en=NNNpt".
    // Throws LegalLayoutProbeError.
    QString probeLayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildInterface(const QString& spanish, const QString& english);
    void scheduleLayout();
    void runLayout();
    void updateEndState(const QString& language);
    void refreshReadControls();
    QString selectedLanguage() const;
    void endModal(int response);

    Mode mode_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* markReadButton_ = nullptr;
    QPushButton* acceptButton_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    QSet<QString> layoutReady_;
    QSet<QString> readEligible_;
    QSet<QString> reachedEnd_;
    bool layoutQueued_ = false;
    bool closed_ = false;
    std::optional<QString> completedLanguage_;
    std::optional<int> response_;
};

}  // namespace lumeret
