#pragma once

#include "app/update/UpdateChecker.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

class QWidget;

namespace lumeret {

class SupportReportWindow;

// Holds back a relaunch after an update framework installed an update. No such framework is used on
// this platform, so nothing asks it today; the idle test is kept for when one is.
class UpdateRelaunchDelegate {
public:
    std::function<bool()> canInstallNow;
};

// Runs the application's update checks and shows their outcome. One per run, main thread only.
class UpdatePresenter : public QObject {
public:
    UpdatePresenter();
    ~UpdatePresenter() override;

    // Manual checks come from "Check for Updates…" and report every outcome; the automatic check
    // at launch only offers an update. A check while another runs is dropped.
    void check(bool manually, QWidget* window);

    bool isChecking() const { return isChecking_; }
    // No update framework here: the built-in check is always used.
    bool hasUpdaterController() const { return false; }
    UpdateRelaunchDelegate& relaunchDelegate() { return relaunchDelegate_; }
    QWidget* errorPanel() const;

    // Tests point the check at their own server and time-out, and receive opened links.
    UpdateChecker::Options options;
    // The installed build ("CFBundleVersion"); read from the bundle when unset.
    std::optional<std::optional<QString>> installedBuild;
    std::function<void(const QUrl&)> openURL;

private:
    void received(UpdateChecker::Result result, bool manually, QWidget* window);
    void presentAvailable(const ReleaseManifest& manifest, QWidget* window);
    void present(const QString& message, const QString& information, QWidget* window);

    UpdateRelaunchDelegate relaunchDelegate_;
    bool isChecking_ = false;
    QPointer<SupportReportWindow> errorPanel_;
};

}  // namespace lumeret
