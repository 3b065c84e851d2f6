/*
 * Runs one update check at a time and shows what came of it. check starts the fetch and sets
 * isChecking_; received clears it and leads to the update offer, the up-to-date message or the
 * error panel. The callbacks hold weak pointers, because the user may close the window, or the
 * presenter may go, before an answer arrives.
 */
#include "app/update/UpdatePresenter.h"

#include "app/AppDelegate.h"
#include "app/SupportReportWindow.h"
#include "diagnostics/DiagnosticFailure.h"
#include "platform/AppInfo.h"
#include "platform/BundleInfo.h"
#include "platform/ui/AlertPresenter.h"

#include <QDesktopServices>
#include <QWidget>

namespace lumeret {

namespace {

const QString checkContext = QStringLiteral("Check for updates");

// With a visible window the alert is a sheet and `answer` is handed on to it; otherwise the alert
// is modal and `answer` runs before this returns. Callers must cope with both.
void runAlert(const AlertRequest& request, QWidget* window, std::function<void(int)> answer) {
    if (window && window->isVisible()) {
        AlertPresenter::shared().beginSheet(request, window, std::move(answer));
    } else {
        answer(AlertPresenter::shared().runModal(request));
    }
}

// A missing or non-text value gives no build, and isNewerBuild then answers false.
std::optional<QString> bundleBuild() {
    const auto value = BundleInfo::main().object(QStringLiteral("CFBundleVersion"));
    if (value && value->metaType().id() == QMetaType::QString) {
        return value->toString();
    }
    return std::nullopt;
}

}  // namespace

UpdatePresenter::UpdatePresenter() = default;

// The guarded pointer is null if the panel is already gone, and deleting null does nothing.
UpdatePresenter::~UpdatePresenter() { delete errorPanel_.data(); }

QWidget* UpdatePresenter::errorPanel() const { return errorPanel_.data(); }

void UpdatePresenter::check(bool manually, QWidget* window) {
    if (isChecking_) {
        return;
    }
    // The same fallback as in UpdateChecker::fetch, so the test here concerns the address the
    // fetch will use.
    const QUrl service = options.serviceURL.isEmpty() ? AppInfo::serviceURL() : options.serviceURL;
    if (service.isEmpty()) {
        // A build without a usable service address has no update check.
        if (manually) {
            QString information = QStringLiteral("This copy of Lumeret has no update service configured.");
            if (!AppInfo::serviceURLError().isEmpty()) information += QLatin1Char(' ') + AppInfo::serviceURLError();
            present(QStringLiteral("Updates are not available"), information, window);
        }
        return;
    }
    // Set only once a fetch is certain to follow, since received is what clears it. Setting it
    // before the return above would block every later check.
    isChecking_ = true;
    QPointer<UpdatePresenter> weak(this);
    QPointer<QWidget> weakWindow(window);
    UpdateChecker::fetch(options, [weak, weakWindow, manually](UpdateChecker::Result result) {
        // A window closed in the meantime arrives here as null, and an alert is then shown
        // modally.
        if (weak) {
            weak->received(std::move(result), manually, weakWindow.data());
        }
    });
}

void UpdatePresenter::received(UpdateChecker::Result result, bool manually, QWidget* window) {
    // Cleared before anything is shown, so a new check can start while an alert or the error panel
    // is still open.
    isChecking_ = false;
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
        // An automatic check stays silent; the failure was already recorded when the fetch
        // completed.
        if (!manually) {
            return;
        }
        const SupportReport report = makeSupportReport(*error, checkContext);
        // A newer error replaces the panel of an earlier one, so at most one is open.
        delete errorPanel_.data();
        QPointer<UpdatePresenter> weak(this);
        errorPanel_ = new SupportReportWindow(report, describeError(*error), QStringLiteral("Close"), {},
                                              [weak] {
                                                  if (weak) {
                                                      weak->errorPanel_.clear();
                                                  }
                                              },
                                              window);
        errorPanel_->setAttribute(Qt::WA_DeleteOnClose);
        errorPanel_->present();
        return;
    }
    const ReleaseManifest& manifest = std::get<ReleaseManifest>(result);
    const QString version = options.version.isEmpty() ? AppInfo::version() : options.version;
    // Two levels of optional: an unset outer value means read the bundle, while a set outer value
    // holding nothing means an installation without a build number.
    const std::optional<QString> build = installedBuild ? *installedBuild : bundleBuild();
    // Builds count only when the version texts are identical: 1.4.0 build 57 is offered over 1.4.0
    // build 56, but a higher build of an older version is not.
    const bool available = UpdateChecker::isNewer(manifest.latestVersion, version) ||
                           (manifest.latestVersion == version && UpdateChecker::isNewerBuild(manifest.latestBuild, build));
    if (available) {
        presentAvailable(manifest, window);
    } else if (manually) {
        present(QStringLiteral("Lumeret is up to date"),
                QStringLiteral("You already have the latest version (") + version + QStringLiteral(")."), window);
    }
}

void UpdatePresenter::presentAvailable(const ReleaseManifest& manifest, QWidget* window) {
    const QString version = options.version.isEmpty() ? AppInfo::version() : options.version;
    AlertRequest alert;
    alert.style = AlertStyle::informational;
    alert.messageText = QStringLiteral("Lumeret ") + manifest.latestVersion + QStringLiteral(" is available");
    alert.informativeText = QStringLiteral("Installed version: ") + version;
    const QString notes = manifest.notes.value_or(QString()).trimmed();
    if (!notes.isEmpty()) {
        alert.informativeText += QStringLiteral("\n\n") + notes;
    }
    alert.buttons = {QStringLiteral("Download Update"), QStringLiteral("Later")};
    // The link to the exact build is preferred where there is one. It is copied into the callback
    // because a sheet may be answered after the manifest is gone.
    const QUrl link = manifest.buildReleaseURL.value_or(manifest.releaseURL);
    QPointer<UpdatePresenter> weak(this);
    runAlert(alert, window, [weak, link](int answer) {
        // "Download Update" is the first button; any other answer counts as "Later".
        if (!weak || answer != AlertPresenter::firstButtonReturn) {
            return;
        }
        if (weak->openURL) {
            weak->openURL(link);
        } else {
            QDesktopServices::openUrl(link);
        }
    });
}

void UpdatePresenter::present(const QString& message, const QString& information, QWidget* window) {
    AlertRequest alert;
    alert.style = AlertStyle::informational;
    alert.messageText = message;
    alert.informativeText = information;
    alert.buttons = {QStringLiteral("OK")};
    runAlert(alert, window, [](int) {});
}

}  // namespace lumeret
