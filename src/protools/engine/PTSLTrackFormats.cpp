// Native track formats for one multichannel file on one new track. A declared speaker order must match
// a supported order exactly; channels are never reordered and undeclared speakers never guessed.
#include "protools/PTSLService.h"

#include <QHash>

#include <bit>

namespace lumeret {

namespace {

// Speakers stand in channel order, and word is the part of the format name that follows the
// prefix.
struct ExplicitLayout {
    QStringList speakers;
    const char* word;
};

// The table is built on the first call and then shared by reference, so it must stay constant.
const std::vector<ExplicitLayout>& explicitLayouts() {
    static const std::vector<ExplicitLayout> layouts = {
        {{"L", "R"}, "Stereo"},
        {{"L", "R", "C"}, "LCR"},
        {{"L", "R", "Ls", "Rs"}, "Quad"},
        {{"L", "R", "C", "Ls", "Rs"}, "5_0"},
        {{"L", "R", "C", "LFE", "Ls", "Rs"}, "5_1"},
        {{"L", "R", "C", "Ls", "Rs", "Lss", "Rss"}, "7_0"},
        {{"L", "R", "C", "LFE", "Ls", "Rs", "Lss", "Rss"}, "7_1"},
    };
    return layouts;
}

}  // namespace

// Joins the prefix to the word of the one matching layout: 2 channels, L and R, with prefix TF_
// give TF_Stereo. With no match the caller gets nullopt.
std::optional<QString> PTSLService::explicitTrackFormat(int channelCount, const QStringList& speakerLayout,
                                                        const QString& prefix) {
    for (const auto& layout : explicitLayouts()) {
        // List equality compares order and letter case, so L, C, R does not match LCR. The
        // separate size test also refuses a known layout whose length differs from the file's
        // channel count.
        if (layout.speakers.size() == channelCount && layout.speakers == speakerLayout) {
            return prefix + QLatin1String(layout.word);
        }
    }
    return std::nullopt;
}

// Covers only files that declare no speakers. A width without an entry, such as 17, gives nullopt
// instead of the nearest format.
std::optional<QString> PTSLService::automaticTrackFormatName(int channelCount) {
    static const QHash<int, QString> names = {
        {1, QStringLiteral("Mono")},
        {2, QStringLiteral("Stereo")},
        {3, QStringLiteral("LCR")},
        {4, QStringLiteral("Quad")},
        {5, QStringLiteral("5_0")},
        {6, QStringLiteral("5_1")},
        {7, QStringLiteral("7_0")},
        {8, QStringLiteral("7_1")},
        {9, QStringLiteral("7_0_2")},
        {10, QStringLiteral("7_1_2")},
        {11, QStringLiteral("7_0_4")},
        {12, QStringLiteral("7_1_4")},
        {13, QStringLiteral("7_0_6")},
        {14, QStringLiteral("7_1_6")},
        {15, QStringLiteral("9_0_6")},
        {16, QStringLiteral("9_1_6")},
        {25, QStringLiteral("4thOrderAmbisonics")},
        {36, QStringLiteral("5thOrderAmbisonics")},
        {49, QStringLiteral("6thOrderAmbisonics")},
        {64, QStringLiteral("7thOrderAmbisonics")},
    };
    const auto found = names.constFind(channelCount);
    if (found == names.constEnd()) return std::nullopt;
    return found.value();
}

std::optional<QString> PTSLService::explicitTrackFormat(int channelCount, const QStringList& speakerLayout, bool modern,
                                                        bool hasSpeakerMask) {
    // The prefix is the only difference between modern and older format names here; both share the
    // same words.
    const QString prefix = modern ? QStringLiteral("TFormat_") : QStringLiteral("TF_");
    std::optional<QString> candidate;
    // A mask that came with no speaker names also takes this branch. The empty list matches no
    // table entry, so the result is nullopt and not a guess from the width.
    if (hasSpeakerMask || !speakerLayout.isEmpty()) {
        // A declared layout never falls back to the container format of its width.
        candidate = explicitTrackFormat(channelCount, speakerLayout, prefix);
    } else if (const auto word = automaticTrackFormatName(channelCount)) {
        candidate = prefix + *word;
    }
    // The finished name is read back through the member function channelCount, so a table entry
    // whose name stands for another width is refused. The class qualifier is needed because the
    // parameter of the same name hides that function.
    if (!candidate || PTSLService::channelCount(*candidate) != std::optional<int>(channelCount)) return std::nullopt;
    return candidate;
}

// Only builds the text. A wrong mask is reported before the layout, since its bit count
// contradicts the file itself.
QString PTSLService::polyLayoutRejection(int channelCount, const QStringList& speakerLayout, const QString& hostVersion,
                                         std::optional<uint32_t> speakerMask) {
    // A missing or zero mask declares nothing and skips this test. Mask 0x3F sets 6 bits, so it
    // passes for 6 channels and is reported for 8.
    if (speakerMask && *speakerMask != 0) {
        const int bits = std::popcount(*speakerMask);
        if (bits != channelCount) {
            // Each arg call fills the lowest marker still open, so the calls must keep the order
            // of %1 to %4.
            return QStringLiteral("Cannot use WAVE speaker mask 0x%1 for this %2-channel file: the mask sets %3 speaker "
                                  "bits, but the file contains %4 channels. The mask bit count must match the channel "
                                  "width. Nothing was imported or placed.")
                .arg(QString::number(*speakerMask, 16).toUpper())
                .arg(channelCount)
                .arg(bits)
                .arg(channelCount);
        }
    }
    const QString reason = speakerLayout.isEmpty()
                               ? QStringLiteral("no supported native format has this channel width")
                               : QStringLiteral("unsupported explicit layout [") + speakerLayout.join(QStringLiteral(", ")) +
                                     QLatin1Char(']');
    return QStringLiteral("Cannot create one native Pro Tools track for this ") + QString::number(channelCount) +
           QStringLiteral("-channel file on Pro Tools ") + hostVersion + QStringLiteral(": ") + reason +
           QStringLiteral(". No track or audio was created.");
}

}  // namespace lumeret
