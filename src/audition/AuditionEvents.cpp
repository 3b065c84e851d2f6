/*
 * Hands events, failures and operations to the sink installed at that moment and swallows whatever
 * it throws, so diagnostics can't break a caller. Each entry point copies the sink under the mutex
 * and calls the copy after unlocking, so a callback may record again or install another sink
 * without deadlock.
 */
#include "audition/AuditionEvents.h"

#include "platform/NativeError.h"

#include <mutex>

namespace lumeret {

namespace {

std::mutex sinkMutex;

AuditionEvents::Sink& currentSink() {
    static AuditionEvents::Sink sink;
    return sink;
}

AuditionEvents::Sink copySink() {
    std::lock_guard lock(sinkMutex);
    return currentSink();
}

}  // namespace

// A call that copied the old sink before the swap may still reach it after this returns.
void AuditionEvents::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex);
    currentSink() = std::move(sink);
}

void AuditionEvents::record(const QString& event, const QString& category, const AuditionDetails& details) {
    const Sink sink = copySink();
    if (sink.record) {
        try {
            sink.record(event, category, details);
        } catch (...) {
        }
    }
}

void AuditionEvents::failure(const QString& event, std::exception_ptr error, const QString& context,
                             const AuditionDetails& details) {
    const Sink sink = copySink();
    if (sink.failure) {
        try {
            sink.failure(event, std::move(error), context, details);
        } catch (...) {
        }
    }
}

std::shared_ptr<AuditionOperation> AuditionEvents::startOperation(const QString& area, const QString& action,
                                                                  const AuditionDetails& fields) {
    const Sink sink = copySink();
    if (sink.startOperation) {
        try {
            if (auto operation = sink.startOperation(area, action, fields)) {
                return operation;
            }
        } catch (...) {
        }
    }
    // An empty member, a null answer and a throw all end here, so perform can use the result
    // unchecked.
    return std::make_shared<AuditionOperation>();
}

}  // namespace lumeret
