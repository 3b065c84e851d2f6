#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lumeret {

// Detail fields in the order the events list them.
using AuditionDetails = std::vector<std::pair<QString, QString>>;

// A traced operation as audition uses it (started, steps, one finish). The diagnostics layer provides
// the real one through AuditionEvents; by default nothing is recorded.
class AuditionOperation {
public:
    virtual ~AuditionOperation() = default;
    virtual void step(const QString& stage) { (void)stage; }
    // The error to hand on for a failure of this operation (by default the error itself); the real
    // one wraps it with the operation's area and stage.
    virtual std::exception_ptr failure(std::exception_ptr error) { return error; }
    // Ends the operation once; `error` null means success with `result`.
    virtual void finish(std::exception_ptr error, const QString& result, const AuditionDetails& fields) {
        (void)error;
        (void)result;
        (void)fields;
    }
};

// Audition's seam to diagnostics, wired by the application; tests install recorders. Every call is
// safe from any thread and never fails in a way the caller sees.
class AuditionEvents {
public:
    struct Sink {
        // An event for the diagnostic store ("playback", "waveform" categories).
        std::function<void(const QString& event, const QString& category, const AuditionDetails& details)> record;
        // A classified failure (contexts "Playback" and "Waveform").
        std::function<void(const QString& event, std::exception_ptr error, const QString& context,
                           const AuditionDetails& details)>
            failure;
        // A traced operation (areas "audio" and "waveform").
        std::function<std::shared_ptr<AuditionOperation>(const QString& area, const QString& action,
                                                         const AuditionDetails& fields)>
            startOperation;
    };

    // Replaces the sink; an empty member records nothing.
    static void setSink(Sink sink);

    static void record(const QString& event, const QString& category, const AuditionDetails& details);
    static void failure(const QString& event, std::exception_ptr error, const QString& context,
                        const AuditionDetails& details);
    // Never null.
    static std::shared_ptr<AuditionOperation> startOperation(const QString& area, const QString& action,
                                                             const AuditionDetails& fields);

    // Runs `body` inside an operation at `stage`: finished with "success" or with the body's error,
    // which is rethrown unchanged.
    template <typename F>
    static auto perform(const QString& area, const QString& action, const QString& stage,
                        const AuditionDetails& fields, F&& body) -> decltype(body());
};

template <typename F>
auto AuditionEvents::perform(const QString& area, const QString& action, const QString& stage,
                             const AuditionDetails& fields, F&& body) -> decltype(body()) {
    const auto operation = startOperation(area, action, fields);
    operation->step(stage);
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            operation->finish(nullptr, QStringLiteral("success"), {});
        } else {
            auto result = body();
            operation->finish(nullptr, QStringLiteral("success"), {});
            return result;
        }
    } catch (...) {
        operation->finish(std::current_exception(), QString(), {});
        throw;
    }
}

}  // namespace lumeret
