#include "ScanTestSupport.h"

#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>

namespace lumeret::testing {

bool pumpUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 120000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::shared_ptr<ScanRun> startScan(LibraryIndexer& indexer, const LibraryRoot& root) {
    auto run = std::make_shared<ScanRun>();
    indexer.scan(
        root, [run](const LibraryIndexer::Progress& progress) { run->progress.push_back(progress); },
        [run](const std::variant<LibraryIndexer::Outcome, std::exception_ptr>& result) {
            if (run->completed) {
                throw std::logic_error("a second completion");
            }
            run->completed = true;
            if (const auto* outcome = std::get_if<LibraryIndexer::Outcome>(&result)) {
                run->outcome = *outcome;
            } else {
                run->error = std::get<std::exception_ptr>(result);
            }
        });
    return run;
}

ScanRun runScan(LibraryIndexer& indexer, const LibraryRoot& root) {
    const auto run = startScan(indexer, root);
    if (!pumpUntil([&] { return run->completed; })) {
        throw std::runtime_error("the scan did not complete");
    }
    return *run;
}

void writeWav(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks,
              uint16_t channels, std::optional<uint32_t> channelMask) {
    fixtures::WavBuilder builder;
    builder.format(fixtures::SampleFormat::int24, channels, 48000)
        .samples(fixtures::multichannel(channels, 48, [](std::size_t, std::size_t frames) { return fixtures::silence(frames); }));
    if (channelMask) {
        builder.extensible(*channelMask);
    }
    for (const auto& [id, body] : chunks) {
        builder.chunk(id, body);
    }
    builder.write(path);
}

void setModified(const std::filesystem::path& path, int64_t seconds, int64_t nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed");
    }
}

}  // namespace lumeret::testing
