/*
 * Shows file panels that choose one item and hands back its path, or nullopt when cancelled. A
 * request becomes a configured dialog, which then either runs modally and returns the path or
 * opens as a sheet and passes it to a completion. The dialog class replaces Qt's reading of names
 * that contain a double quote. The shared presenter is the real one unless another is set, and the
 * scripted one records each request and answers from a queue.
 */
#include "platform/ui/FilePanelPresenter.h"

#include "platform/ui/Theme.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

namespace lumeret {

namespace {

// Not owned; whoever sets it must clear it before the presenter goes away.
FilePanelPresenter* sharedOverride = nullptr;

// Qt's own panel reads a name typed with a double quote as a list of quoted names ("a" "b"), which a
// panel that chooses one item never wants: a path through a folder named a"b lost all but what stood
// after the quote, and the file went elsewhere, under another name. Such a name is taken whole here,
// as a path from the folder the panel shows, by the panel's own rules: a folder is entered (or chosen,
// where folders are what is chosen), a save adds the default suffix to a name without one and asks
// before it replaces a file, an open wants a file that exists.
class OneItemFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    // Qt makes the panel's widgets as it first shows it, and only when the panel is its own: native
    // panels read names their own way.
    void setVisible(bool visible) override {
        // The base class goes first, because the name field looked up next may not exist until it
        // has run.
        QFileDialog::setVisible(visible);
        QLineEdit* name = nameField();
        // The flag keeps a panel that is hidden and shown again from connecting a second time.
        if (!visible || !name || watched_) return;
        watched_ = true;
        // Qt judges the button by its own reading of the name; for a name taken whole, accept() does.
        QObject::connect(name, &QLineEdit::textChanged, this, [this](const QString& text) {
            // Names without a quote keep the button state Qt gave them.
            if (!takenWhole(text)) return;
            if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
                for (QAbstractButton* button : buttons->buttons()) {
                    if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) button->setEnabled(true);
                }
            }
        });
    }

    // The path chosen.
    QString chosen() const { return whole_.isEmpty() ? selectedFiles().value(0) : whole_; }

    // Each way out either takes a path, which closes the panel, or returns with the panel still
    // open so the user can correct the name.
    void accept() override {
        QLineEdit* name = nameField();
        // Without a name field the panel is not Qt's own, and without a quote Qt reads the name
        // correctly, so both go to the base class.
        if (!name || !takenWhole(name->text())) {
            QFileDialog::accept();
            return;
        }
        QString typed = name->text();
        // Only the "~" itself is replaced, so the rest of the path stays as typed; "~name" is
        // taken as an ordinary name.
        if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) typed.replace(0, 1, QDir::homePath());
        // An absolute name stays absolute and a relative one starts at the shown folder: in
        // /home/x, ../a"b becomes /home/a"b.
        QString path = QDir::cleanPath(directory().absoluteFilePath(typed));
        const QFileInfo item(path);
        if (item.isDir()) {
            if (fileMode() == Directory) {
                take(path);
                return;
            }
            // A folder is no answer where a file is wanted, so the panel moves into it and clears
            // the name for the next one.
            setDirectory(path);
            name->clear();
            return;
        }
        // Existing folders were dealt with above, so in Directory mode whatever arrives here is
        // not a folder. An open needs the file to exist; a save goes on.
        if (fileMode() == Directory || (fileMode() != AnyFile && !item.exists())) {
            const QString what = fileMode() == Directory ? QStringLiteral("directory") : QStringLiteral("file");
            QMessageBox::warning(this, windowTitle(),
                                 item.fileName() + QStringLiteral("\n") + what.front().toUpper() + what.mid(1) +
                                     QStringLiteral(" not found.\nPlease verify the correct ") + what +
                                     QStringLiteral(" name was given."));
            return;
        }
        // Opening ends here; the suffix and the question about replacing concern saves alone.
        if (fileMode() != AnyFile) {
            take(path);
            return;
        }
        // With the suffix txt, a"b becomes a"b.txt, while a"b.old has a dot and stays. From here
        // on path can differ from item, so the next check asks about path anew.
        if (!defaultSuffix().isEmpty() && !item.fileName().contains(QLatin1Char('.'))) path += QLatin1Char('.') + defaultSuffix();
        // No is the default, and anything but Yes keeps the panel open with the name still typed.
        if (QFileInfo::exists(path) && !testOption(DontConfirmOverwrite) &&
            QMessageBox::warning(this, windowTitle(),
                                 QFileInfo(path).fileName() + QStringLiteral(" already exists.\nDo you want to replace it?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            return;
        }
        take(path);
    }

private:
    // The object name is the one Qt gives the field in its own panel; null when there is none.
    QLineEdit* nameField() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }
    static bool takenWhole(const QString& text) { return text.contains(QLatin1Char('"')); }
    void take(const QString& path) {
        whole_ = path;
        // Calls QDialog directly, since QFileDialog's accept would read the quoted name its own
        // way again.
        QDialog::accept();
    }

    // Empty unless a name was taken whole; chosen() then falls back to Qt's selection.
    QString whole_;
    bool watched_ = false;
};

QFileDialog* makeOpenDialog(const OpenPanelRequest& request, QWidget* parent) {
    auto* dialog = new OneItemFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A request that allows both files and folders gets a file panel, in which folders are entered
    // and not chosen.
    const bool foldersOnly = request.canChooseDirectories && !request.canChooseFiles;
    dialog->setFileMode(foldersOnly ? QFileDialog::Directory : QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, foldersOnly);
    // In Qt's panel this option takes away creating folders, but renaming and deleting go with it.
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    // The panel's message has no place of its own here; the title carries it when there is no title.
    dialog->setWindowTitle(request.title.isEmpty() ? request.message : request.title);
    if (!request.prompt.isEmpty()) {
        dialog->setLabelText(QFileDialog::Accept, request.prompt);
    }
    if (!request.directory.isEmpty()) {
        dialog->setDirectory(request.directory);
    }
    const QString filter = FilePanelPresenter::nameFilter(request.allowedExtensions);
    // A folder panel shows no files, so a filter on their names has no use there.
    if (!filter.isEmpty() && !foldersOnly) {
        dialog->setNameFilter(filter);
    }
    Theme::applyBrandFonts(dialog);
    return dialog;
}

QFileDialog* makeSaveDialog(const SavePanelRequest& request, QWidget* parent) {
    auto* dialog = new OneItemFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    dialog->setWindowTitle(request.title.isEmpty() ? request.message : request.title);
    if (!request.prompt.isEmpty()) {
        dialog->setLabelText(QFileDialog::Accept, request.prompt);
    }
    if (!request.directory.isEmpty()) {
        dialog->setDirectory(request.directory);
    }
    const QString filter = FilePanelPresenter::nameFilter(request.allowedExtensions);
    if (!filter.isEmpty()) {
        dialog->setNameFilter(filter);
        // A filter that is not empty means the list has at least one extension, so there is a
        // first one to take.
        dialog->setDefaultSuffix(request.allowedExtensions.constFirst());
    }
    if (!request.suggestedName.isEmpty()) {
        // Comes after the directory is set, because the suggested name is meant for that folder.
        dialog->selectFile(request.suggestedName);
    }
    Theme::applyBrandFonts(dialog);
    return dialog;
}

std::optional<QString> chosenPath(QFileDialog* dialog, int result) {
    // The cast holds because both make functions create a OneItemFileDialog; any other dialog
    // passed here would be undefined behaviour.
    const QString path = static_cast<OneItemFileDialog*>(dialog)->chosen();
    // The selection can name something even after a cancel, so the result is checked as well as
    // the path.
    if (result != QDialog::Accepted || path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

// Takes ownership of the dialog; the path is read before the dialog is deleted.
std::optional<QString> runModalDialog(QFileDialog* dialog) {
    dialog->setWindowModality(Qt::ApplicationModal);
    const int result = dialog->exec();
    std::optional<QString> path = chosenPath(dialog, result);
    delete dialog;
    return path;
}

void beginDialogSheet(QFileDialog* dialog, QWidget* window, FilePanelPresenter::Completion completion) {
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        std::optional<QString> path = chosenPath(dialog, result);
        // The dialog is still emitting its own signal here, so it may only be deleted later, once
        // control is back in the event loop.
        dialog->deleteLater();
        if (completion) {
            completion(std::move(path));
        }
    });
    dialog->open();
}

}  // namespace

FilePanelPresenter& FilePanelPresenter::shared() {
    // Looked up on every call, so a change made by setShared counts from the next call, even after
    // the real presenter exists.
    if (sharedOverride) {
        return *sharedOverride;
    }
    static QtFilePanelPresenter real;
    return real;
}

void FilePanelPresenter::setShared(FilePanelPresenter* presenter) {
    sharedOverride = presenter;
}

// The list cue, an empty entry, bin gives "Files (*.cue *.bin)". With no usable extension the
// result is empty, and the dialogs then set no filter.
QString FilePanelPresenter::nameFilter(const QStringList& allowedExtensions) {
    QStringList patterns;
    for (const QString& extension : allowedExtensions) {
        if (!extension.isEmpty()) {
            patterns << QStringLiteral("*.") + extension;
        }
    }
    if (patterns.isEmpty()) {
        return {};
    }
    return QStringLiteral("Files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

std::optional<QString> QtFilePanelPresenter::runOpenPanel(const OpenPanelRequest& request) {
    return runModalDialog(makeOpenDialog(request, nullptr));
}

std::optional<QString> QtFilePanelPresenter::runSavePanel(const SavePanelRequest& request) {
    return runModalDialog(makeSaveDialog(request, nullptr));
}

void QtFilePanelPresenter::beginOpenSheet(const OpenPanelRequest& request, QWidget* window, Completion completion) {
    // The parent is the top-level window that holds the given widget, so a caller may pass any
    // widget inside it.
    beginDialogSheet(makeOpenDialog(request, window ? window->window() : nullptr), window, std::move(completion));
}

void QtFilePanelPresenter::beginSaveSheet(const SavePanelRequest& request, QWidget* window, Completion completion) {
    beginDialogSheet(makeSaveDialog(request, window ? window->window() : nullptr), window, std::move(completion));
}

// Takes one scripted answer. An empty queue and a scripted nullopt both read as a cancel, but only
// the second uses up an entry.
std::optional<QString> ScriptedFilePanelPresenter::next() {
    if (answers_.empty()) {
        return std::nullopt;
    }
    const bool cancelled = !answers_.front().has_value();
    // Copied out before pop_front destroys the entry.
    const QString path = cancelled ? QString() : *answers_.front();
    answers_.pop_front();
    if (cancelled) {
        return std::nullopt;
    }
    return path;
}

void ScriptedFilePanelPresenter::deliverLater(std::optional<QString> answer, Completion completion) {
    // Queued on the application object, so the completion cannot run inside the begin call; a
    // QCoreApplication and a running event loop are needed for it to arrive.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [answer = std::move(answer), completion = std::move(completion)] {
            if (completion) {
                completion(answer);
            }
        },
        Qt::QueuedConnection);
}

std::optional<QString> ScriptedFilePanelPresenter::runOpenPanel(const OpenPanelRequest& request) {
    // Recorded before the answer is taken, so a request that finds the queue empty is listed too.
    presented_.push_back({request, false, nullptr});
    return next();
}

std::optional<QString> ScriptedFilePanelPresenter::runSavePanel(const SavePanelRequest& request) {
    presented_.push_back({request, false, nullptr});
    return next();
}

void ScriptedFilePanelPresenter::beginOpenSheet(const OpenPanelRequest& request, QWidget* window,
                                                Completion completion) {
    presented_.push_back({request, true, window});
    // The answer is taken now and only its delivery waits, so two sheets begun in a row get their
    // answers in the order they were begun.
    deliverLater(next(), std::move(completion));
}

void ScriptedFilePanelPresenter::beginSaveSheet(const SavePanelRequest& request, QWidget* window,
                                                Completion completion) {
    presented_.push_back({request, true, window});
    deliverLater(next(), std::move(completion));
}

}  // namespace lumeret
