/*
 * Builds and shows a dialog for one support report, with a bold heading, selectable body text and
 * a single button. The constructor does all the layout and takes the body from the static text(),
 * which needs no window. present() then shows the dialog without blocking, and done() closes it
 * and hands control back through the completion. If the dialog is destroyed without done() having
 * run, the completion is not called.
 */
#include "app/SupportReportWindow.h"

#include "platform/ui/Theme.h"
#include "platform/ui/WindowKeys.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumeret {

SupportReportWindow::SupportReportWindow(const SupportReport& report, const QString& message,
                                         const QString& buttonTitle, const DiagnosticDetails& crashSummary,
                                         std::function<void()> completion, QWidget* parent)
    : QDialog(parent), completion_(std::move(completion)) {
    setWindowTitle(report.issue.title);
    setObjectName(QStringLiteral("supportReport"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(report.issue.title + QStringLiteral(" (") + report.issue.code + QStringLiteral(")"), this);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    heading->setFont(font);
    layout->addWidget(heading);
    // Taking the text from section 1 onward drops the first line, which the heading above already
    // shows. The incident line is added in every case, so the body is never blank.
    auto* body = new QLabel(text(report, message, crashSummary).section(QLatin1Char('\n'), 1), this);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setMinimumWidth(420);
    layout->addWidget(body);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* button = buttons->addButton(buttonTitle, QDialogButtonBox::AcceptRole);
    button->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    WindowKeys::install(this, button);
    layout->addWidget(buttons);

    // The palette holds fixed colours, so a theme change needs them resolved again. The connection
    // has this window as its context and ends with it.
    const auto recolour = [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, Theme::resolvedColor(Theme::panel(), this));
        palette.setColor(QPalette::WindowText, Theme::resolvedColor(Theme::text(), this));
        setPalette(palette);
    };
    recolour();
    setAutoFillBackground(true);
    connect(&ThemeEvents::shared(), &ThemeEvents::effectiveAppearanceChanged, this, recolour);
    Theme::applyBrandFonts(this);
}

SupportReportWindow::~SupportReportWindow() = default;

QString SupportReportWindow::text(const SupportReport& report, const QString& message,
                                  const DiagnosticDetails& crashSummary) {
    QStringList lines;
    lines << report.issue.title + QStringLiteral(" (") + report.issue.code + QStringLiteral(")");
    if (!message.isEmpty()) {
        lines << message;
    }
    if (!report.issue.guidance.isEmpty()) {
        lines << report.issue.guidance;
    }
    lines << QStringLiteral("Incident: ") + report.incidentText();
    // The details are listed only for this one availability value, and the loop then prints each
    // entry, the availability itself included.
    if (crashSummary.value(QStringLiteral("availability")) == QLatin1String("available_filtered")) {
        lines << QStringLiteral("Optional crash summary:");
        for (auto it = crashSummary.constBegin(); it != crashSummary.constEnd(); ++it) {
            lines << it.key() + QStringLiteral(": ") + it.value();
        }
    }
    return lines.join(QLatin1Char('\n'));
}

void SupportReportWindow::present() {
    if (parentWidget()) {
        setWindowModality(Qt::WindowModal);
    }
    show();
    raise();
    activateWindow();
}

void SupportReportWindow::done(int result) {
    QDialog::done(result);
    // QDialog's accept() and reject() both end here, so Escape finishes the window too. The member
    // is emptied before the call, so a second done() finds nothing to run.
    if (auto completion = std::exchange(completion_, nullptr)) {
        completion();
    }
}

}  // namespace lumeret
