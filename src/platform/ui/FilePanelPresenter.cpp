#include "platform/ui/FilePanelPresenter.h"

#include "platform/ui/Theme.h"

#include <QCoreApplication>
#include <QFileDialog>

namespace lumeret {

namespace {

FilePanelPresenter* sharedOverride = nullptr;

QFileDialog* makeOpenDialog(const OpenPanelRequest& request, QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const bool foldersOnly = request.canChooseDirectories && !request.canChooseFiles;
    dialog->setFileMode(foldersOnly ? QFileDialog::Directory : QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, foldersOnly);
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
    if (!filter.isEmpty() && !foldersOnly) {
        dialog->setNameFilter(filter);
    }
    Theme::applyBrandFonts(dialog);
    return dialog;
}

QFileDialog* makeSaveDialog(const SavePanelRequest& request, QWidget* parent) {
    auto* dialog = new QFileDialog(parent);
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
        dialog->setDefaultSuffix(request.allowedExtensions.constFirst());
    }
    if (!request.suggestedName.isEmpty()) {
        dialog->selectFile(request.suggestedName);
    }
    Theme::applyBrandFonts(dialog);
    return dialog;
}

std::optional<QString> chosenPath(QFileDialog* dialog, int result) {
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog->selectedFiles().constFirst();
}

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
        dialog->deleteLater();
        if (completion) {
            completion(std::move(path));
        }
    });
    dialog->open();
}

}  // namespace

FilePanelPresenter& FilePanelPresenter::shared() {
    if (sharedOverride) {
        return *sharedOverride;
    }
    static QtFilePanelPresenter real;
    return real;
}

void FilePanelPresenter::setShared(FilePanelPresenter* presenter) {
    sharedOverride = presenter;
}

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
    beginDialogSheet(makeOpenDialog(request, window ? window->window() : nullptr), window, std::move(completion));
}

void QtFilePanelPresenter::beginSaveSheet(const SavePanelRequest& request, QWidget* window, Completion completion) {
    beginDialogSheet(makeSaveDialog(request, window ? window->window() : nullptr), window, std::move(completion));
}

std::optional<QString> ScriptedFilePanelPresenter::next() {
    if (answers_.empty()) {
        return std::nullopt;
    }
    const bool cancelled = !answers_.front().has_value();
    const QString path = cancelled ? QString() : *answers_.front();
    answers_.pop_front();
    if (cancelled) {
        return std::nullopt;
    }
    return path;
}

void ScriptedFilePanelPresenter::deliverLater(std::optional<QString> answer, Completion completion) {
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
    deliverLater(next(), std::move(completion));
}

void ScriptedFilePanelPresenter::beginSaveSheet(const SavePanelRequest& request, QWidget* window,
                                                Completion completion) {
    presented_.push_back({request, true, window});
    deliverLater(next(), std::move(completion));
}

}  // namespace lumeret
