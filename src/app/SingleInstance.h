#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QThread;

namespace lumeret {

class SingleInstanceListener;

// One running program per data folder, as a desktop user expects. The first start holds an flock on
// a lock file beside the data folder, in its parent (the support root), so every start on that folder
// meets it whatever its runtime folder, and it holds from before an earlier installation's folder is
// moved into the data folder's place, through the move and after. The first start listens on a local
// socket in its runtime folder and writes that socket's path into the lock file; a later start asks it
// there to bring its window forward and ends. The socket is served on a thread of its own, so a first
// start busy moving an earlier installation or opening its catalogue still answers at once. A start
// that can take no lock does not run: it cannot tell whether another runs on the same catalogue.
class SingleInstance : public QObject {
public:
    static inline const QString lockFileName = QStringLiteral(".lumeret-instance.lock");
    // How long a connection to the socket may stay without sending its request.
    static constexpr int idleLimitMilliseconds = 1000;

    // Takes the lock beside `dataFolder`, or learns that another process holds it, or why no lock can
    // be had. The support root is made when missing (the launch needs it anyway); the data folder never
    // is, since an earlier installation's folder may be still to move into its place.
    explicit SingleInstance(const QString& dataFolder);
    ~SingleInstance() override;

    // True only while this start holds the lock.
    bool isPrimary() const { return lock_ >= 0; }
    // Why this start could take no lock: which file or folder is in the way, or that the lock's file
    // system takes no locks, and what to do about it. Empty when it holds the lock or another start
    // does.
    const QString& refusal() const { return refusal_; }
    // In the first start, on the main thread: a later start asked for the window.
    std::function<void()> onActivate;

    // In a later start: asks the first to bring its window forward; true when it answered within the
    // time (it may be opening its catalogue, so its socket may not be there yet).
    bool activatePrimary(int timeoutMilliseconds) const;
    // In a later start: activatePrimary, then the outcome on standard error. When the first does not
    // answer, the user is also told in an alert when `alertUser` (there is a display to show it on).
    // The exit status of this start: 0 when the first answered, else 1.
    int deferToPrimary(bool alertUser, int timeoutMilliseconds = 3000) const;
    // In a start that could take no lock: the refusal on standard error and, when `alertUser`, in an
    // alert. The exit status of this start: 1.
    int reportRefusal(bool alertUser) const;

    // The socket path the first start announced in the lock file; empty while there is none.
    QString announcedSocket() const;
    const QString& lockPath() const { return lockPath_; }

private:
    QString lockPath_;
    QString refusal_;
    int lock_ = -1;
    QThread* thread_ = nullptr;
    SingleInstanceListener* listener_ = nullptr;
};

}  // namespace lumeret
