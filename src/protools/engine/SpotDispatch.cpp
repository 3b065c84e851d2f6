#include "protools/PTSLService.h"

#include "platform/MainQueue.h"
#include "transfer/PTSLError.h"

namespace lumeret {

void PTSLService::spot(SpotRequest, std::function<void(SpotResult)> completion) {
    MainQueue::post([completion = std::move(completion)] {
        completion(std::make_exception_ptr(PTSLError::execution(QStringLiteral("Spotting is not available yet."))));
    });
}

}  // namespace lumeret
