#pragma once

// A loopback stand-in for Pro Tools' scripting service: it speaks our client's wire protocol and
// answers from a scripted session. Tests and demos only.
//
// Script (JSON; every member optional):
// {
//   "mode": "normal" | "unreachable" (nothing listens) | "silent" (accepts, never answers),
//   "version": "2025.6",            host version "major.minor[.revision]"
//   "ready": true,                  false: ready checks say not ready, other commands fail with 10
//   "session": {"id": S, "name": S, "path": S (the .ptx file), "sample_rate": N,
//               "create_audio_files": B (make "Audio Files" beside the session file on start),
//               "volume_name": S (the volume the session text's file locations start with)},
//   "timeline": {"in_time": S, "out_time": S, "converted_in_time": S},
//   "tracks": [{"id": S, "name": S, "format": S, "selected": B, "id_compressed": S,
//               "clips": [{"name": S, "channel": N, "start": N, "length": N}]}],
//   "commands": {"<name without CId_>" or "*": {
//       "status": "Failed" | N, "body": {...} | "raw text", "error_json": "raw text",
//       "errors": [{"type": N | "PT_HostNotReady", "message": S, "warning": B}],
//       "progress": N (InProgress responses before the final one), "delay_ms": N,
//       "silent": B (never answer), "close": B (drop the connection on receipt),
//       "send_before": ["raw line", ...] ("$REQ_ID" is replaced), "oversized_bytes": N,
//       "task_id": S,
//       "apply": B (whether the session changes; by default it does unless the entry scripts a failure),
//       "placement": "normal" | "none" | "twice" | "split", "extra_clip_ids": N, "track_width": N,
//       "created_tracks": N, "keep_selection": B (see FakeFaults),
//       "after": "<name>" (the entry answers only requests received after that command),
//       "times": N (the entry answers only the first N requests of the command it may answer)}}
// }
// A request an entry does not answer is answered as though the entry were not there.
//
// The session (FakeSession) changes as Pro Tools' would: imports fill the Clip List and copy files into
// "Audio Files", placements put clips on tracks at sample positions, tracks are created, deleted and
// selected. A silent or closing entry still changes the session first: the host did the work and the
// answer was lost.

#include "fake-protools-host/FakeSession.h"
#include "ptslclient/CppPTSLResponse.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumeret::fakehost {

struct ScriptedError {
    int32_t type = 100;
    std::string message;
    bool warning = false;
};

struct ScriptedReply {
    std::optional<int32_t> status;
    std::optional<std::string> body;
    std::optional<std::string> errorJson;
    std::vector<ScriptedError> errors;
    int progress = 0;
    int delayMs = 0;
    bool silent = false;
    bool close = false;
    std::vector<std::string> sendBefore;
    std::size_t oversizedBytes = 0;
    std::string taskId;
    std::optional<bool> apply;
    std::optional<std::string> after;
    std::optional<int> times;
    FakeFaults faults;

    // The entry makes the command fail (a failed status or an error that is not a warning).
    bool scriptsFailure() const;
};

struct FakeHostScript {
    enum class Mode { Normal, Unreachable, Silent };

    Mode mode = Mode::Normal;
    int32_t versionMajor = 2025;
    int32_t versionMinor = 6;
    int32_t versionRevision = 0;
    bool ready = true;
    std::string sessionId = "fake-session-1";
    std::string sessionName = "Fake Session";
    std::string sessionPath;
    int32_t sampleRate = 48000;
    bool createAudioFiles = false;
    std::string volumeName = "Fake Volume";
    std::string inTime = "0";
    std::string outTime = "0";
    std::string convertedInTime;
    std::vector<FakeTrack> tracks;
    std::map<std::string, ScriptedReply> replies;

    // Throws std::runtime_error naming what is wrong.
    static FakeHostScript parse(const std::string& jsonText);
    static FakeHostScript load(const std::filesystem::path& file);
};

struct LoggedRequest {
    int connection = 0;  // 1 for the first connection accepted, and so on
    int64_t reqId = 0;
    int32_t commandId = 0;
    std::string command;  // "CId_..." name
    std::string sessionId;
    std::string json;
    std::size_t sequence = 0;  // its place among every request the host received, from 0
};

class FakeProToolsHost {
public:
    explicit FakeProToolsHost(FakeHostScript script);
    ~FakeProToolsHost();
    FakeProToolsHost(const FakeProToolsHost&) = delete;
    FakeProToolsHost& operator=(const FakeProToolsHost&) = delete;

    // Binds 127.0.0.1 (port 0: the system chooses). Throws std::runtime_error.
    void start(uint16_t port = 0);
    // Closes every connection at once, answering nothing more.
    void stop();

    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    std::vector<LoggedRequest> requests() const;
    // The command names received, in order ("CId_..." form).
    std::vector<std::string> commands() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    int connectionCount() const;

    // Called for every request, on the connection's thread, before it is answered.
    void setObserver(std::function<void(const LoggedRequest&)> observer);

    // The session as it stands now (a copy).
    FakeSessionState session() const;
    // Called with the new state after every command that changed or may have changed the session, on
    // the connection's thread under the session's lock: it must not call back into the host.
    void setSessionObserver(std::function<void(const FakeSessionState&)> observer);

private:
    void acceptLoop();
    void serve(int fd, int connection);
    bool answer(int fd, const LoggedRequest& request);
    const ScriptedReply* scriptedReply(const LoggedRequest& request) const;
    ptslclient::CppPTSLResponse::Fields modelResponse(const LoggedRequest& request, const ScriptedReply* reply);
    bool sendAll(int fd, const std::string& bytes);

    const FakeHostScript script_;
    uint16_t port_ = 0;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    std::vector<LoggedRequest> log_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
    int accepted_ = 0;
    bool stopped_ = false;
    std::function<void(const LoggedRequest&)> observer_;
    mutable std::mutex sessionMutex_;
    FakeSession session_;
    std::function<void(const FakeSessionState&)> sessionObserver_;
};

}  // namespace lumeret::fakehost
