// A system call that fails on a file is the file system's answer, not the file's: the audio layer throws
// it as it came, and never passes it off as a file without usable audio, which the catalogue would store.
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"
#include "fixtures/TempDir.h"
#include "fixtures/UnprivilegedFileAccess.h"
#include "platform/NativeError.h"
#include "platform/audio/AudioDescription.h"
#include "platform/audio/AudioFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumeret {
namespace {

namespace fs = std::filesystem;

// The errno of a file read failure, or what was thrown instead.
std::string thrown(const std::function<void()>& action) {
    try {
        action();
        return "nothing";
    } catch (const std::exception& error) {
        const auto* native = dynamic_cast<const NativeError*>(&error);
        if (isFileReadFailure(error) && native->underlying()) {
            return "errno " + std::to_string(native->underlying()->code());
        }
        return std::string("another error: ") + error.what();
    }
}

std::string errnoText(int value) { return "errno " + std::to_string(value); }

TEST(AudioReadFailure, AFailingSystemCallIsThrownAsAFileReadFailureNeverAsAFileWithoutAudio) {
    fixtures::TempDir dir("audio-read-failure");
    fixtures::writeFileBytes(dir / "refused.wav",
                             fixtures::WavBuilder().samples({fixtures::silence(480), fixtures::silence(480)}).build());
    fs::permissions(dir / "refused.wav", fs::perms::none);
    struct Case {
        const char* name;
        fs::path path;
        bool unprivileged;  // else as the tests run (root here and in CI)
        int error;
    };
    const Case cases[] = {
        {"gone since it was listed", dir / "gone.wav", false, ENOENT},
        {"open refused", dir / "refused.wav", true, EACCES},
        // A regular file whose reads the kernel answers with EIO from the first byte on.
        {"read answered with EIO", "/proc/self/mem", false, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<fixtures::UnprivilegedFileAccess> user;
        if (c.unprivileged) user.emplace(std::vector<fs::path>{dir.path()});
        EXPECT_EQ(thrown([&] { AudioFile file(c.path); }), errnoText(c.error));
        int rejections = 0;
        EXPECT_EQ(thrown([&] { AudioDescription::audioMetadata(c.path, [&](const std::exception&) { ++rejections; }); }),
                  errnoText(c.error));
        EXPECT_EQ(rejections, 0) << "not a file the audio reader rejected";
        EXPECT_FALSE(AudioDescription::describe(c.path)) << "no description without its facts";
    }
    // A file that opens and holds no usable audio is the file's answer: described without its facts.
    std::ofstream(dir / "notes.wav") << "Scene 12, take 3. Door slam, no audio here.";
    EXPECT_NE(thrown([&] { AudioFile file(dir / "notes.wav"); }).find("another error"), std::string::npos);
    int rejections = 0;
    EXPECT_EQ(AudioDescription::audioMetadata(dir / "notes.wav", [&](const std::exception&) { ++rejections; }),
              AudioTechnicalDescription{});
    EXPECT_EQ(rejections, 1);
}

}  // namespace
}  // namespace lumeret
