#pragma once

#include "diagnostics/DiagnosticDetails.h"
#include "diagnostics/SupportReport.h"

#include <QDialog>
#include <QString>

#include <functional>

namespace lumeret {

// One incident shown to the user: the classified issue with its code, what to do, and the incident
// number to quote. Stands in for the support-report panel until that panel is part of the build.
// The completion runs once, when the window finishes.
class SupportReportWindow : public QDialog {
public:
    SupportReportWindow(const SupportReport& report, const QString& message, const QString& buttonTitle,
                        const DiagnosticDetails& crashSummary, std::function<void()> completion,
                        QWidget* parent = nullptr);
    ~SupportReportWindow() override;

    // The text the window shows, line by line.
    static QString text(const SupportReport& report, const QString& message, const DiagnosticDetails& crashSummary);

    // As a sheet on the parent when there is one, else on its own, raised and active.
    void present();

protected:
    void done(int result) override;

private:
    std::function<void()> completion_;
};

}  // namespace lumeret
