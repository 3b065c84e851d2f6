#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QThread;

namespace lumeret {

class SingleInstanceListener;

// One running program per data folder, as a desktop user expects. The first start holds an flock on
// a lock file inside the data folder, so every start on that folder meets it whatever its runtime
// folder; it listens on a local socket in its runtime folder and writes that socket's path into the
// lock file. A later start asks it there to bring its window forward and ends. The socket is served
// on a thread of its own, so a first start busy opening its catalogue still answers at once.
class SingleInstance : public QObject {
public:
    static inline const QString lockFileName = QStringLiteral("instance.lock");
    // How long a connection to the socket may stay without sending its request.
    static constexpr int idleLimitMilliseconds = 1000;

    // Takes the lock in `dataFolder`, or learns that another process holds it. A data folder that does
    // not exist is not made here, and one this user cannot write is reported by the launch: in both
    // cases this start goes on unguarded.
    explicit SingleInstance(const QString& dataFolder);
    ~SingleInstance() override;

    bool isPrimary() const { return primary_; }
    // In the first start, on the main thread: a later start asked for the window.
    std::function<void()> onActivate;

    // In a later start: asks the first to bring its window forward; true when it answered within the
    // time (it may be opening its catalogue, so its socket may not be there yet).
    bool activatePrimary(int timeoutMilliseconds) const;
    // In a later start: activatePrimary, then the outcome on standard error. When the first does not
    // answer, the user is also told in an alert when `alertUser` (there is a display to show it on).
    // The exit status of this start: 0 when the first answered, else 1.
    int deferToPrimary(bool alertUser, int timeoutMilliseconds = 3000) const;

    // The socket path the first start announced in the lock file; empty while there is none.
    QString announcedSocket() const;
    const QString& lockPath() const { return lockPath_; }

private:
    QString lockPath_;
    bool primary_ = true;
    int lock_ = -1;
    QThread* thread_ = nullptr;
    SingleInstanceListener* listener_ = nullptr;
};

}  // namespace lumeret
