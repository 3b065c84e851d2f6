#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace lumeret {

// Proves off screen that the real Settings window shows the legacy Spot method selector and the
// saved-changes footer whole, and optionally writes a PNG of the window.
class LegacySpotSettingsSelfCheck {
public:
    // The message alone is the error's text.
    class CheckError : public std::runtime_error {
    public:
        explicit CheckError(const QString& message) : std::runtime_error(message.toStdString()) {}
    };

    // Builds the Settings window for the shared transfer preferences without showing it. Throws
    // CheckError, or the filesystem error of writing the snapshot. Main thread only.
    static void run(const std::optional<std::filesystem::path>& output);

    // The checks on a laid-out content view; the first failure's message, or nothing.
    static std::optional<QString> verify(QWidget* content);

    // Every widget below the view, depth first, each before its own children.
    static QList<QWidget*> descendants(QWidget* view);
    // False as soon as the view or one above it up to the root is hidden, or the root is never reached.
    static bool isVisible(QWidget* view, QWidget* root);
};

}  // namespace lumeret
