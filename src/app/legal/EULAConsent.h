#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <optional>
#include <stdexcept>

namespace lumeret {

class LegalWindowController;

// Why the legal layout probe failed.
class LegalLayoutProbeError : public std::runtime_error {
public:
    enum class Case { failed, unavailable };
    LegalLayoutProbeError(Case value, const QString& message)
        : std::runtime_error(message.toStdString()), value(value) {}
    static LegalLayoutProbeError failed(const QString& message) { return {Case::failed, message}; }
    static LegalLayoutProbeError unavailable() {
        return {Case::unavailable, QStringLiteral("the legal documents are unavailable")};
    }
    Case value;
};

struct LegalLanguages {
    QString spanish;
    QString english;
    bool operator==(const LegalLanguages&) const = default;
};

struct LegalContent {
    LegalLanguages eula;
    LegalLanguages privacy;
};

// The end-user licence agreement and privacy policy shipped in resources/legal.
class EULAConsent {
public:
    static inline const QString windowTitle = QStringLiteral("Lumeret — Acuerdo y privacidad / Agreement and Privacy");

    // Opens a read-only legal window, or the unavailable alert when the texts cannot be loaded.
    static LegalWindowController* showReadOnly();
    // The layout probe of the consent window, off screen. Throws LegalLayoutProbeError.
    static QString runLayoutProbe();

    static const QList<QPointer<LegalWindowController>>& readOnlyWindows();

    // Splits one bilingual file at its marker lines; nothing when a marker is missing or out of order.
    static std::optional<LegalLanguages> languageTexts(const QString& text, const QString& spanishMarker,
                                                       const QString& englishMarker, const QString& footerMarker);
    // Both files from the resources, or nothing.
    static std::optional<LegalContent> loadContent();
    // The texts of the "es" and "en" tabs.
    static LegalLanguages tabTexts(const LegalContent& content);
};

}  // namespace lumeret
