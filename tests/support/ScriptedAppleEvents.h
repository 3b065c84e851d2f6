#pragma once

// A scripted stand-in for the Apple Events services, for tests only (never reachable from a normal
// start). One JSON script per test; every member optional:
// {
//   "hosts": [{"bundle_id": S, "pid": N, "name": S, "bundle_path": S, "version": S or null}],
//   "active": [B, ...],        answers of isActive in turn, the last one repeating (default [true])
//   "activate": B,             what activate reports (default true)
//   "permission": [{"status": N, "delay_ms": N, "never": B}, ...]   answers in turn, the last repeating;
//                              "never" blocks until the fake is destroyed (default status 0)
//   "alias": B,                whether an alias can be made (default true)
//   "sends": [{"status": N, "errn": N or absent}, ...]   per send, the last repeating (default status 0)
// }
// Every call is recorded. install() puts the fake in place of the platform's services while alive.

#include "platform/appleevents/AppleEvents.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumeret::testsupport {

class ScriptedAppleEvents final : public AppleEvents::HostAppLocator,
                                  public AppleEvents::AutomationPermission,
                                  public AppleEvents::AliasMaker,
                                  public AppleEvents::AppleEventTransport {
public:
    struct PermissionAnswer {
        int32_t status = 0;
        int delayMs = 0;
        bool never = false;
    };
    struct SendAnswer {
        int32_t status = 0;
        std::optional<int32_t> errn;
    };
    struct PermissionCall {
        int32_t processID = 0;
        bool askUserIfNeeded = false;
        AppleEvents::FourCharCode eventClass = 0;
        AppleEvents::FourCharCode eventID = 0;
    };
    struct SentEvent {
        AppleEvents::Event event;
        int32_t sendMode = 0;
        int32_t timeoutTicks = 0;
    };

    explicit ScriptedAppleEvents(const std::string& script = "{}") {
        const auto root = nlohmann::json::parse(script);
        if (!root.is_object()) throw std::runtime_error("the Apple Events script must be an object");
        for (const auto& entry : root.value("hosts", nlohmann::json::array())) {
            AppleEvents::RunningHost host;
            host.bundleIdentifier = QString::fromStdString(entry.value("bundle_id", std::string("com.avid.ProTools")));
            host.processID = entry.value("pid", 0);
            host.localizedName = QString::fromStdString(entry.value("name", std::string("Pro Tools")));
            if (entry.contains("bundle_path") && entry["bundle_path"].is_string())
                host.bundleURL = entry["bundle_path"].get<std::string>();
            if (entry.contains("version") && entry["version"].is_string())
                host.shortVersion = QString::fromStdString(entry["version"].get<std::string>());
            hosts_.push_back(host);
        }
        for (const auto& value : root.value("active", nlohmann::json::array({true}))) active_.push_back(value.get<bool>());
        activateResult_ = root.value("activate", true);
        for (const auto& entry : root.value("permission", nlohmann::json::array({nlohmann::json::object()}))) {
            permissions_.push_back({entry.value("status", 0), entry.value("delay_ms", 0), entry.value("never", false)});
        }
        aliasAvailable_ = root.value("alias", true);
        for (const auto& entry : root.value("sends", nlohmann::json::array({nlohmann::json::object()}))) {
            SendAnswer answer{entry.value("status", 0), std::nullopt};
            if (entry.contains("errn") && entry["errn"].is_number_integer()) answer.errn = entry["errn"].get<int32_t>();
            sends_.push_back(answer);
        }
    }

    ~ScriptedAppleEvents() override {
        std::unique_lock guard(lock_);
        released_ = true;
        changed_.notify_all();
        // A permission question still blocked on a worker must be gone before the fake is.
        changed_.wait(guard, [this] { return pendingPermissions_ == 0; });
    }

    // Installs the fake as the services in use while the returned guard lives.
    std::unique_ptr<AppleEvents::ScopedServices> install() {
        return std::make_unique<AppleEvents::ScopedServices>(AppleEvents::Services{this, this, this, this});
    }

    // Called for every send before it is answered (for example to add the clips a host would create).
    void setOnSend(std::function<void(const AppleEvents::Event&)> observer) {
        std::lock_guard guard(lock_);
        onSend_ = std::move(observer);
    }

    std::vector<SentEvent> events() const {
        std::lock_guard guard(lock_);
        return events_;
    }
    std::vector<PermissionCall> permissionCalls() const {
        std::lock_guard guard(lock_);
        return permissionCalls_;
    }
    int activations() const {
        std::lock_guard guard(lock_);
        return activations_;
    }
    int unhides() const {
        std::lock_guard guard(lock_);
        return unhides_;
    }
    std::vector<std::filesystem::path> opened() const {
        std::lock_guard guard(lock_);
        return opened_;
    }
    int activeChecks() const {
        std::lock_guard guard(lock_);
        return activeChecks_;
    }
    int hostQueries() const {
        std::lock_guard guard(lock_);
        return hostQueries_;
    }

    // ---- services
    std::vector<AppleEvents::RunningHost> running(const QString& bundleIdentifier) override {
        std::lock_guard guard(lock_);
        ++hostQueries_;
        std::vector<AppleEvents::RunningHost> found;
        for (const auto& host : hosts_) {
            if (host.bundleIdentifier == bundleIdentifier) found.push_back(host);
        }
        return found;
    }
    bool isActive(const AppleEvents::RunningHost&) override {
        std::lock_guard guard(lock_);
        const std::size_t at = std::min<std::size_t>(activeChecks_, active_.empty() ? 0 : active_.size() - 1);
        ++activeChecks_;
        return active_.empty() ? true : active_[at];
    }
    void unhide(const AppleEvents::RunningHost&) override {
        std::lock_guard guard(lock_);
        ++unhides_;
    }
    bool activate(const AppleEvents::RunningHost&) override {
        std::lock_guard guard(lock_);
        ++activations_;
        return activateResult_;
    }
    void open(const std::filesystem::path& bundleURL) override {
        std::lock_guard guard(lock_);
        opened_.push_back(bundleURL);
    }

    int32_t determine(const AppleEvents::Descriptor& target, AppleEvents::FourCharCode eventClass,
                      AppleEvents::FourCharCode eventID, bool askUserIfNeeded) override {
        PermissionAnswer answer;
        {
            std::lock_guard guard(lock_);
            permissionCalls_.push_back({target.int32Value().value_or(0), askUserIfNeeded, eventClass, eventID});
            answer = permissions_[std::min(permissionCalls_.size() - 1, permissions_.size() - 1)];
            ++pendingPermissions_;
        }
        std::unique_lock guard(lock_);
        if (answer.never) {
            changed_.wait(guard, [this] { return released_; });
        } else if (answer.delayMs > 0) {
            changed_.wait_for(guard, std::chrono::milliseconds(answer.delayMs), [this] { return released_; });
        }
        --pendingPermissions_;
        changed_.notify_all();
        return answer.never ? AppleEvents::errAETimeout : answer.status;
    }

    std::optional<AppleEvents::Descriptor> alias(const std::filesystem::path& file) override {
        std::error_code error;
        if (!aliasAvailable_ || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
        return AppleEvents::Descriptor::withBytes(AppleEvents::typeAlias, QByteArray::fromStdString(file.string()));
    }

    Sent send(const AppleEvents::Event& event, int32_t sendMode, int32_t timeoutTicks) override {
        std::function<void(const AppleEvents::Event&)> observer;
        SendAnswer answer;
        {
            std::lock_guard guard(lock_);
            events_.push_back({event, sendMode, timeoutTicks});
            answer = sends_[std::min(events_.size() - 1, sends_.size() - 1)];
            observer = onSend_;
        }
        if (observer) observer(event);
        Sent sent;
        sent.status = answer.status;
        if (answer.status == 0 && answer.errn)
            sent.reply.set(AppleEvents::keyErrorNumber, AppleEvents::Descriptor::longNumber(*answer.errn));
        return sent;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<AppleEvents::RunningHost> hosts_;
    std::vector<bool> active_;
    bool activateResult_ = true;
    std::vector<PermissionAnswer> permissions_;
    bool aliasAvailable_ = true;
    std::vector<SendAnswer> sends_;
    std::function<void(const AppleEvents::Event&)> onSend_;
    std::vector<SentEvent> events_;
    std::vector<PermissionCall> permissionCalls_;
    int activations_ = 0;
    int unhides_ = 0;
    int activeChecks_ = 0;
    int hostQueries_ = 0;
    std::vector<std::filesystem::path> opened_;
    int pendingPermissions_ = 0;
    bool released_ = false;
};

}  // namespace lumeret::testsupport
