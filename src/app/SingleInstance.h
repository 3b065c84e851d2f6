#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace lumeret {

// One running program per data folder, as a desktop user expects: the first start holds a lock in the
// user's runtime folder and listens on a local socket beside it; a later start asks it to bring its
// window forward and ends. Both sides run on the main thread.
class SingleInstance : public QObject {
public:
    // Takes the lock for `dataFolder`, or learns that another process holds it. Where there is no
    // private runtime folder to hold a lock this start goes on as the only one.
    explicit SingleInstance(const QString& dataFolder);
    ~SingleInstance() override;

    bool isPrimary() const { return primary_; }
    // In the first start: called when a later start asks for the window.
    std::function<void()> onActivate;
    // In a later start: asks the first to bring its window forward; true when it answered in time (the
    // first may still be opening its catalogue).
    bool activatePrimary(int timeoutMilliseconds = 15000) const;

    // The lock and socket paths without their suffixes, for tests.
    const QString& basePath() const { return base_; }

private:
    void answer();

    QString base_;
    bool primary_ = true;
    int lock_ = -1;
    QLocalServer* server_ = nullptr;
};

}  // namespace lumeret
