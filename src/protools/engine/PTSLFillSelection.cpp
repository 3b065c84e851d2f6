// Fill Selection: the render is cut to the captured edit selection before anything is rendered, so
// the clip ends where the selection ends (or earlier for a short source).
#include "protools/PTSLService.h"

#include "protools/engine/SampleText.h"
#include "transfer/PTSLError.h"

#include <cmath>

namespace lumeret {

TransferRequest PTSLService::modernFillRequest(const TransferRequest& request, const PTSLSpotContext& context,
                                               std::optional<double> sourceDuration,
                                               std::optional<double> /*sourceSampleRate*/) {
    static const QString unreadableRange =
        QStringLiteral("Fill Selection needs a readable Pro Tools edit range. Nothing was spotted.");
    const auto start = decimalSamples(context.samplePosition);
    const auto end = context.selectionEnd ? decimalSamples(*context.selectionEnd) : std::nullopt;
    if (!start || !end || *start >= *end) throw PTSLError::execution(unreadableRange);
    const double sessionRate = context.sessionSampleRate.value_or(std::nan(""));
    if (!(sessionRate > 0)) throw PTSLError::execution(unreadableRange);

    double lower = 0;
    double upper = 0;
    if (request.range) {
        lower = request.range->lower;
        upper = request.range->upper;
    } else if (sourceDuration) {
        upper = *sourceDuration;
    } else {
        throw PTSLError::execution(QStringLiteral(
            "Could not determine the selected audio duration for Fill Selection. Nothing was spotted."));
    }

    // Varispeed up plays the source faster, so more source time fills the same span.
    double speed = 1;
    if (std::abs(double(request.pitchSemitones)) >= 0.01 && !request.preservesPitchDuration) {
        speed = std::pow(2.0, double(request.pitchSemitones) / -12.0);
    }
    const double wanted = (double(*end) - double(*start)) / sessionRate / speed;
    if (!(wanted > 0) || lower < 0 || !(upper > lower)) {
        throw PTSLError::execution(
            QStringLiteral("The selected audio has no usable duration for Fill Selection. Nothing was spotted."));
    }
    if (wanted >= upper - lower) return request;
    return request.withRange({lower, lower + wanted});
}

}  // namespace lumeret
