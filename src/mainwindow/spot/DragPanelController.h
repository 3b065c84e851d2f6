#pragma once

#include <QString>
#include <QWidget>

#include <filesystem>
#include <memory>

class QLabel;
class QMimeData;

namespace lumeret {

// The tile of the drag panel: a stylised waveform over the prepared file's name. Dragging it starts
// an ordinary copy-only file drag of that file; a drop that was taken closes the panel.
class DragFileView : public QWidget {
public:
    explicit DragFileView(std::filesystem::path fileURL, QWidget* parent = nullptr);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    QLabel* label() const { return label_; }

    // What the drag carries: the file's URL, nothing else.
    static std::unique_ptr<QMimeData> mimeData(const std::filesystem::path& file);
    static constexpr Qt::DropActions dragOperations = Qt::CopyAction;
    // Closes the window when the drop was taken; a cancelled drag leaves it open.
    void dragEnded(Qt::DropAction performed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void elideLabel();

    std::filesystem::path fileURL_;
    QLabel* label_ = nullptr;
    QPoint pressedAt_;
};

// The floating "Drag to Pro Tools" utility window holding one DragFileView, centred on screen. The
// file is neither copied nor removed here; the receiving host copies or references it.
class DragPanelController {
public:
    static constexpr int width = 190;
    static constexpr int height = 150;
    static inline const QString title = QStringLiteral("Drag to Pro Tools");

    explicit DragPanelController(const std::filesystem::path& fileURL);
    ~DragPanelController();
    DragPanelController(const DragPanelController&) = delete;
    DragPanelController& operator=(const DragPanelController&) = delete;

    QWidget* window() const { return window_; }
    DragFileView* fileView() const { return view_; }
    void showWindow();

private:
    QWidget* window_ = nullptr;
    DragFileView* view_ = nullptr;
};

}  // namespace lumeret
