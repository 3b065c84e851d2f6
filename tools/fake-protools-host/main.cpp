// fake-protools-host <script.json> [--port N] [--log FILE] [--state FILE]
// Plays a scripted Pro Tools session on 127.0.0.1 until SIGINT or SIGTERM. Prints
// "listening on 127.0.0.1:PORT" once ready; with --log, appends every request as one JSON line; with
// --state, keeps FILE holding the session (tracks with their clips, Clip List, selection) as JSON,
// replaced whole after every command that may change it.

#include "fake-protools-host/FakeProToolsHost.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string scriptPath;
    std::string logPath;
    std::string statePath;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc) {
            port = std::strtol(argv[++i], nullptr, 10);
        } else if (argument == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (argument == "--state" && i + 1 < argc) {
            statePath = argv[++i];
        } else if (scriptPath.empty() && !argument.empty() && argument[0] != '-') {
            scriptPath = argument;
        } else {
            scriptPath.clear();
            break;
        }
    }
    if (scriptPath.empty() || port < 0 || port > 65535) {
        std::cerr << "usage: fake-protools-host <script.json> [--port N] [--log FILE] [--state FILE]\n";
        return 2;
    }

    // Block the stop signals before any thread starts so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::ofstream log;
    std::mutex logMutex;
    try {
        lumeret::fakehost::FakeProToolsHost host(lumeret::fakehost::FakeHostScript::load(scriptPath));
        if (!logPath.empty()) {
            log.open(logPath, std::ios::app);
            if (!log) {
                std::cerr << "fake-protools-host: cannot write " << logPath << "\n";
                return 1;
            }
            host.setObserver([&](const lumeret::fakehost::LoggedRequest& request) {
                nlohmann::json entry{{"connection", request.connection}, {"req_id", request.reqId},
                                     {"command", request.command},       {"session_id", request.sessionId},
                                     {"json", request.json}};
                std::lock_guard lock(logMutex);
                log << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
            });
        }
        if (!statePath.empty()) {
            auto write = [statePath](const lumeret::fakehost::FakeSessionState& state) {
                // Written beside and renamed, so a reader never sees half a state.
                const std::string partial = statePath + ".partial";
                {
                    std::ofstream out(partial, std::ios::trunc);
                    out << state.toJson().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
                }
                std::rename(partial.c_str(), statePath.c_str());
            };
            write(host.session());
            host.setSessionObserver(write);
        }
        host.start(static_cast<uint16_t>(port));
        std::cout << "listening on " << host.address() << std::endl;
        int received = 0;
        sigwait(&stopSignals, &received);
        host.stop();
    } catch (const std::exception& error) {
        std::cerr << "fake-protools-host: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
