// The stage metadataFallback: a WAV whose chunk layout the metadata reader refuses still renders, as a
// plain PCM copy without the recorder metadata.
#include "selfcheck/core/ProToolsStages.h"
#include "selfcheck/core/StageSupport.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FixtureFiles.h"
#include "selfcheck/kit/RiffBytes.h"
#include "selfcheck/kit/SelfCheckError.h"

#include "transfer/render/TransferPreparation.h"
#include "transfer/render/TransferRenderer.h"
#include "transfer/wav/DialogueWAV.h"

namespace lumeret::SelfCheck {

namespace {

// Stereo 24-bit, a bext, 100 silent frames, then four bytes inside the RIFF size that cannot hold a
// chunk header.
QByteArray trailingBytesFixture() {
    using riff::u16;
    using riff::u32;
    QByteArray bext(602, '\0');
    bext.replace(0, 10, QByteArray("sTRK1=Boom"));
    const QByteArray body = QByteArray("WAVE") +
                            riff::chunk("fmt ", u16(1) + u16(2) + u32(48000) + u32(288000) + u16(6) + u16(24)) +
                            riff::chunk("bext", bext) + riff::chunk("data", QByteArray(600, '\0')) +
                            QByteArray("\x01\x02\x03\x04", 4);
    return QByteArray("RIFF") + u32(uint32_t(body.size())) + body;
}

bool inspectionFails(const std::filesystem::path& file) {
    try {
        DialogueWAV::inspect(file);
    } catch (...) {
        return true;
    }
    return false;
}

}  // namespace

void metadataFallback() {
    const PrivateDiagnostics diagnostics;
    const TemporaryFolder stage(QStringLiteral("mervane-metadata-fallback-"));
    withRedactedErrors([&] {
        const QString source = stage.filePath(QStringLiteral("trailing-bytes.wav"));
        writeFixtureFile(source, trailingBytesFixture());
        expect(inspectionFails(fsPath(source)), QStringLiteral("the trailing-bytes fixture exercises the metadata fallback"));
        const TransferRequest request(fsPath(source), std::nullopt, {1}, 24, 0, true);
        TransferPreparation::validate(request);
        TransferRenderer renderer(fsPath(stage.filePath(QStringLiteral("renders"))));
        const WAVInfo copy = DialogueWAV::inspect(renderer.renderSynchronously(request));
        expect(copy.channelCount == 1 && copy.frameCount == 100 && !copy.chunks.contains(QStringLiteral("bext")),
               QStringLiteral("an unparseable metadata layout falls back to a plain PCM render"));
    });
}

}  // namespace lumeret::SelfCheck
