#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <string>

namespace lumeret::BrandUIProbe {

// Why the brand probe failed; its text is its own description.
class ProbeError : public std::exception {
public:
    enum class Case { failures, renderFailed, profileRequired };

    // "<n> brand UI assertion(s) failed:" and each text on a line of its own after "  - ".
    static ProbeError failures(const QStringList& texts);
    // "render failed: <text>".
    static ProbeError renderFailed(const QString& text);
    // "a test profile (LUMERET_TEST_DATA_ROOT) is required".
    static ProbeError profileRequired();

    Case kind() const { return kind_; }
    const QStringList& texts() const { return texts_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    ProbeError(Case kind, QStringList texts, QString description);

    Case kind_;
    QStringList texts_;
    QString description_;
    std::string what_;
};

// The brand of the interface without showing anything: the theme's colours in both appearances, the
// brand family on the theme's fonts and on converted controls and alerts, the brand button's states,
// the scope control, the channel tabs; then reference PNGs in `outputDirectory` (created with its
// parents) for a person to look at. Prints "Brand UI verification passed (<n> checks); output <dir>".
// Needs a test profile. Failed checks are collected and thrown together; a rendering or writing error
// ends the run at once.
void run(const QString& outputDirectory);

}  // namespace lumeret::BrandUIProbe
