#include "selfcheck/core/SelectionLengthLabelStage.h"

#include "audition/view/WaveformMath.h"
#include "selfcheck/kit/SelfCheckError.h"

namespace lumeret::SelfCheck {

void selectionLengthLabel() {
    // Inexact decimal bounds: 4.45 − 1.2 is a hair below 3.25 and must still read 3.250.
    expect(SelectionLengthLabel::lengthText(1.2, 4.45) == QStringLiteral("0:03.250"),
           QStringLiteral("selection length uses the Spot timestamp format"));
    expect(SelectionLengthLabel::lengthText(10, 75.5) == QStringLiteral("1:05.500"),
           QStringLiteral("selection length rolls over to minutes"));
}

}  // namespace lumeret::SelfCheck
