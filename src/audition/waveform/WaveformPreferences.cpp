/*
 * Translates the waveform settings between enums and the values kept in a preference store, and
 * maps each resolution to its fixed figures. Reads of the enums and of the cache limit have a
 * fallback, so a missing or unknown stored value still yields a usable setting. Writes store first
 * and post a notification naming the key afterwards, which lets observers such as the prebuilder
 * read the new value and ignore keys that do not concern them.
 */
#include "audition/waveform/WaveformPreferences.h"

#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

namespace lumeret::WaveformPreferences {

namespace {

template <typename Enum, size_t N>
Enum readEnum(const Preferences& store, const QString& key, const std::array<Enum, N>& cases, Enum fallback) {
    // A missing key matches no raw value and ends in the fallback, as does an unknown or
    // differently cased string.
    const QString stored = store.string(key).value_or(QString());
    for (const Enum value : cases) {
        if (rawValue(value) == stored) {
            return value;
        }
    }
    return fallback;
}

}  // namespace

// These strings are the stored form that readEnum() compares with, so changing one makes settings
// saved under it read as the fallback.
QString rawValue(Accuracy value) {
    return value == Accuracy::fastPreview ? QStringLiteral("fastPreview") : QStringLiteral("exact");
}

QString rawValue(Resolution value) {
    switch (value) {
    case Resolution::standard: return QStringLiteral("standard");
    case Resolution::high: return QStringLiteral("high");
    case Resolution::maximum: return QStringLiteral("maximum");
    }
    // Reached only by a value outside the enumerators, which counts as high here and in the
    // resolution functions below.
    return QStringLiteral("high");
}

QString rawValue(Display value) {
    return value == Display::peakAndRMS ? QStringLiteral("peakAndRMS") : QStringLiteral("peak");
}

QString rawValue(Scale value) {
    return value == Scale::logarithmic ? QStringLiteral("logarithmic") : QStringLiteral("linear");
}

// Titles are not raw values: standard is titled Draft, and readEnum() would not recognise that
// word.
QString title(Resolution resolution) {
    switch (resolution) {
    case Resolution::standard: return QStringLiteral("Draft");
    case Resolution::high: return QStringLiteral("High");
    case Resolution::maximum: return QStringLiteral("Studio");
    }
    return QStringLiteral("High");
}

// A smaller figure means finer bins: one second at 48,000 Hz gives 93.75 bins at 512 and 375 at
// 128. All three are powers of two, so that WaveformReader's full decode buffers end on a whole
// bin.
int64_t baseSamplesPerBin(Resolution resolution) {
    switch (resolution) {
    case Resolution::standard: return 512;
    case Resolution::high: return 256;
    case Resolution::maximum: return 128;
    }
    return 256;
}

int64_t previewBins(Resolution resolution) {
    switch (resolution) {
    case Resolution::standard: return 600;
    case Resolution::high: return 1200;
    case Resolution::maximum: return 3600;
    }
    return 1200;
}

double columnsPerPixel(Resolution resolution) {
    switch (resolution) {
    case Resolution::standard: return 0.5;
    case Resolution::high: return 1;
    case Resolution::maximum: return 2;
    }
    return 1;
}

std::optional<double> zoomLimit(Resolution resolution) {
    switch (resolution) {
    case Resolution::standard: return 64;
    case Resolution::high: return 1024;
    case Resolution::maximum: return std::nullopt;
    }
    return 1024;
}

QString changedObject(const QVariantMap& userInfo) {
    return userInfo.value(objectKey).toString();
}

void postDidChange(const QString& object) {
    NotificationCenter::defaultCenter().post(didChange, nullptr, QVariantMap{{objectKey, object}});
}

Preferences& standardStore() {
    return Preferences::standard();
}

Accuracy accuracy(const Preferences& defaults) {
    return readEnum(defaults, accuracyKey, allAccuracies, Accuracy::exact);
}

Resolution resolution(const Preferences& defaults) {
    return readEnum(defaults, resolutionKey, allResolutions, Resolution::high);
}

Display display(const Preferences& defaults) {
    return readEnum(defaults, displayKey, allDisplays, Display::peak);
}

Scale scale(const Preferences& defaults) {
    return readEnum(defaults, scaleKey, allScales, Scale::linear);
}

int64_t cacheLimitBytes(const Preferences& defaults) {
    const qint64 stored = defaults.integer(cacheLimitKey);
    int64_t megabytes = 1024;
    for (const int64_t choice : cacheLimitChoicesMB) {
        if (stored == choice) {
            megabytes = choice;
        }
    }
    // The product needs 64 bits: 4096 MB is 4,294,967,296 bytes, one more than an unsigned 32-bit
    // integer can hold.
    return megabytes * 1'048'576;
}

bool prebuildWhenIdle(const Preferences& defaults) {
    return defaults.boolValue(prebuildWhenIdleKey);
}

// The figure is stored as given; cacheLimitBytes() is where a value outside the choices turns into
// 1024 MB.
void setCacheLimitMB(int64_t megabytes, Preferences& defaults) {
    defaults.set(cacheLimitKey, QVariant::fromValue<qint64>(megabytes));
    postDidChange(cacheLimitKey);
}

void setPrebuildWhenIdle(bool enabled, Preferences& defaults) {
    defaults.set(prebuildWhenIdleKey, enabled);
    postDidChange(prebuildWhenIdleKey);
}

// The enum setters below pass through here, so each writes a raw value and announces its own key.
void set(const QString& value, const QString& key, Preferences& defaults) {
    defaults.set(key, value);
    postDidChange(key);
}

void setAccuracy(Accuracy value, Preferences& defaults) {
    set(rawValue(value), accuracyKey, defaults);
}

void setResolution(Resolution value, Preferences& defaults) {
    set(rawValue(value), resolutionKey, defaults);
}

void setDisplay(Display value, Preferences& defaults) {
    set(rawValue(value), displayKey, defaults);
}

void setScale(Scale value, Preferences& defaults) {
    set(rawValue(value), scaleKey, defaults);
}

}  // namespace lumeret::WaveformPreferences
