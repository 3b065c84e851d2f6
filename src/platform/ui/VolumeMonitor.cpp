/*
 * Finds mounts and unmounts by comparing snapshots of the volume list. The constructor takes the
 * first one without signalling; after that the timer and the mount table notifier both lead to
 * poll(), which reads the source again and emits the differences. Both triggers can run at once,
 * and stop() silences both.
 */
#include "platform/ui/VolumeMonitor.h"

#include <QStorageInfo>

#include <algorithm>

namespace lumeret {

namespace {

// Name, file system type and read-only state don't count, so a remount as read-only updates
// volumes_ but emits nothing.
bool sameVolume(const MountedVolume& a, const MountedVolume& b) {
    return a.rootPath == b.rootPath && a.device == b.device;
}

bool contains(const QList<MountedVolume>& list, const MountedVolume& volume) {
    return std::any_of(list.begin(), list.end(), [&](const MountedVolume& v) { return sameVolume(v, volume); });
}

}  // namespace

QList<MountedVolume> VolumeMonitor::systemVolumes() {
    QList<MountedVolume> volumes;
    for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
        if (!storage.isValid() || !storage.isReady()) {
            continue;
        }
        volumes.append({storage.rootPath(), storage.displayName(), QString::fromUtf8(storage.device()),
                        QString::fromUtf8(storage.fileSystemType()), storage.isReadOnly()});
    }
    return volumes;
}

VolumeMonitor::VolumeMonitor(Source source, QObject* parent) : QObject(parent), source_(std::move(source)) {
    if (source_) {
        volumes_ = source_();
    }
    connect(&timer_, &QTimer::timeout, this, &VolumeMonitor::poll);
}

void VolumeMonitor::start(int intervalMs) {
    timer_.start(intervalMs);
}

bool VolumeMonitor::watchMountTable(const QString& table) {
    // A later call only re-enables the existing notifier; its `table` is ignored.
    if (tableNotifier_) {
        tableNotifier_->setEnabled(true);
        return true;
    }
    table_.setFileName(table);
    if (!table_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return false;
    }
    tableNotifier_ = new QSocketNotifier(table_.handle(), QSocketNotifier::Exception, this);
    connect(tableNotifier_, &QSocketNotifier::activated, this, &VolumeMonitor::poll);
    return true;
}

void VolumeMonitor::stop() {
    timer_.stop();
    if (tableNotifier_) {
        tableNotifier_->setEnabled(false);
    }
}

void VolumeMonitor::poll() {
    if (!source_) {
        return;
    }
    const QList<MountedVolume> now = source_();
    // Slots may call volumes() or poll() again: they see the new list, and these local copies keep
    // the loops valid.
    const QList<MountedVolume> before = volumes_;
    volumes_ = now;
    bool changed = false;
    // If /media/a goes from sdb1 to sdc1, this loop reports sdb1 unmounted before the next reports
    // sdc1 mounted.
    for (const MountedVolume& volume : before) {
        if (!contains(now, volume)) {
            changed = true;
            emit volumeUnmounted(volume);
        }
    }
    for (const MountedVolume& volume : now) {
        if (!contains(before, volume)) {
            changed = true;
            emit volumeMounted(volume);
        }
    }
    if (changed) {
        emit volumesChanged();
    }
}

}  // namespace lumeret
