#pragma once

#include <QObject>

#include <array>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace lumeret {

// SIGTERM (a logout, a shutdown, systemd stopping the session), SIGHUP (the terminal closed) and SIGINT
// (Ctrl+C) as a request on the thread that made the object, so the program ends as its own Quit ends
// it instead of dying mid-write. The handler only writes the signal's number into a pipe; the event
// loop reads it and calls `requested`. A signal the program was started with ignored (nohup, a
// background job) stays ignored. One object at a time; the earlier actions come back when it goes.
class TerminationSignals : public QObject {
public:
    static constexpr std::array<int, 3> caught {SIGTERM, SIGHUP, SIGINT};

    explicit TerminationSignals(std::function<void(int signal)> requested, QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void readRequests();

    std::function<void(int)> requested_;
    int pipe_[2] {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    std::array<struct sigaction, caught.size()> earlier_ {};
    std::array<bool, caught.size()> installed_ {};
};

}  // namespace lumeret
