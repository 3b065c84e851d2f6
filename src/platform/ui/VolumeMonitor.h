#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>

namespace lumeret {

struct MountedVolume {
    QString rootPath;
    QString name;
    QString device;
    QString fileSystemType;
    bool isReadOnly = false;

    bool operator==(const MountedVolume&) const = default;
};

// Reports volumes being mounted and unmounted by reading the mounted filesystems: whenever the kernel
// says the mount table changed, or on a timer. A volume is one root path on one device; the same root
// path on another device counts as an unmount and a mount.
class VolumeMonitor : public QObject {
    Q_OBJECT
public:
    using Source = std::function<QList<MountedVolume>()>;

    static constexpr int defaultIntervalMs = 2000;

    // The volumes QStorageInfo lists as valid and ready.
    static QList<MountedVolume> systemVolumes();

    // Takes the first list at once; polling starts with start(). Tests inject the source.
    explicit VolumeMonitor(Source source = systemVolumes, QObject* parent = nullptr);

    void start(int intervalMs = defaultIntervalMs);
    // Reads the source each time the mount table changes (the kernel marks the table file as having an
    // exceptional condition), with no timer; false where the file cannot be watched.
    bool watchMountTable(const QString& table = QStringLiteral("/proc/self/mountinfo"));
    void stop();
    bool isRunning() const { return timer_.isActive() || (tableNotifier_ && tableNotifier_->isEnabled()); }

    // Reads the source now and signals what changed since the last read.
    void poll();
    const QList<MountedVolume>& volumes() const { return volumes_; }

signals:
    void volumeMounted(const lumeret::MountedVolume& volume);
    void volumeUnmounted(const lumeret::MountedVolume& volume);
    // Once per poll that found any change, after the single signals.
    void volumesChanged();

private:
    Source source_;
    QList<MountedVolume> volumes_;
    QTimer timer_;
    QFile table_;
    QSocketNotifier* tableNotifier_ = nullptr;
};

}  // namespace lumeret
