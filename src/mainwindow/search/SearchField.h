#pragma once

#include <QLineEdit>

namespace lumeret {

// The search field: a line edit that knows when an input method is composing (pre-edit text), and
// a clear button of its own whose press is an action, not an edit.
class SearchField : public QLineEdit {
    Q_OBJECT
public:
    static inline const QString placeholder = QStringLiteral("Search sounds or descriptions");
    static inline const QString accessibleTitle = QStringLiteral("Search");
    static inline const QString clearTitle = QStringLiteral("Clear search");

    explicit SearchField(QWidget* parent = nullptr);

    // True while an input method holds uncommitted pre-edit text.
    bool hasMarkedText() const { return hasMarkedText_; }
    // Presses the clear button.
    void pressClearButton();

signals:
    // Every edit, pre-edit changes included.
    void edited();
    // The clear button emptied the field.
    void cleared();

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool hasMarkedText_ = false;
};

}  // namespace lumeret
