#pragma once

#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <optional>

namespace lumeret {

class Preferences;

// The waveform settings in the user's preferences, and the announcement of every change. Each read
// and write takes the store to use; the default is the process's standard store.
namespace WaveformPreferences {

enum class Accuracy { exact, fastPreview };
enum class Resolution { standard, high, maximum };
enum class Display { peak, peakAndRMS };
enum class Scale { linear, logarithmic };

inline constexpr std::array<Accuracy, 2> allAccuracies{Accuracy::exact, Accuracy::fastPreview};
inline constexpr std::array<Resolution, 3> allResolutions{Resolution::standard, Resolution::high, Resolution::maximum};
inline constexpr std::array<Display, 2> allDisplays{Display::peak, Display::peakAndRMS};
inline constexpr std::array<Scale, 2> allScales{Scale::linear, Scale::logarithmic};

QString rawValue(Accuracy value);
QString rawValue(Resolution value);
QString rawValue(Display value);
QString rawValue(Scale value);

// Fixed properties of each resolution.
QString title(Resolution resolution);
int64_t baseSamplesPerBin(Resolution resolution);
int64_t previewBins(Resolution resolution);
double columnsPerPixel(Resolution resolution);
std::optional<double> zoomLimit(Resolution resolution);  // none: no limit

inline const QString accuracyKey = QStringLiteral("Lumeret.Waveform.Accuracy.v1");
inline const QString resolutionKey = QStringLiteral("Lumeret.Waveform.Resolution.v1");
inline const QString displayKey = QStringLiteral("Lumeret.Waveform.Display.v1");
inline const QString scaleKey = QStringLiteral("Lumeret.Waveform.Scale.v1");
inline const QString cacheLimitKey = QStringLiteral("Lumeret.Waveform.CacheLimitMB.v1");
inline const QString prebuildWhenIdleKey = QStringLiteral("Lumeret.Waveform.PrebuildWhenIdle.v1");

inline constexpr std::array<int64_t, 3> cacheLimitChoicesMB{256, 1024, 4096};

// Posted on the default notification centre. The notification's object is a string (the changed key,
// or "clearCache"), carried in userInfo under `objectKey`.
inline const QString didChange = QStringLiteral("Lumeret.WaveformPreferencesChanged");
inline const QString objectKey = QStringLiteral("object");
inline const QString clearCacheObject = QStringLiteral("clearCache");
// The changed key (or "clearCache") of a didChange notification's userInfo.
QString changedObject(const QVariantMap& userInfo);
void postDidChange(const QString& object);

Preferences& standardStore();

Accuracy accuracy(const Preferences& defaults = standardStore());
Resolution resolution(const Preferences& defaults = standardStore());
Display display(const Preferences& defaults = standardStore());
Scale scale(const Preferences& defaults = standardStore());
// 268,435,456, 1,073,741,824 or 4,294,967,296 bytes; any other stored value counts as 1024 MB.
int64_t cacheLimitBytes(const Preferences& defaults = standardStore());
bool prebuildWhenIdle(const Preferences& defaults = standardStore());

// Each stores the value, then posts didChange with its key.
void setCacheLimitMB(int64_t megabytes, Preferences& defaults = standardStore());
void setPrebuildWhenIdle(bool enabled, Preferences& defaults = standardStore());
void set(const QString& value, const QString& key, Preferences& defaults = standardStore());
void setAccuracy(Accuracy value, Preferences& defaults = standardStore());
void setResolution(Resolution value, Preferences& defaults = standardStore());
void setDisplay(Display value, Preferences& defaults = standardStore());
void setScale(Scale value, Preferences& defaults = standardStore());

}  // namespace WaveformPreferences

}  // namespace lumeret
