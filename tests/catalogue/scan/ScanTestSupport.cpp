#include "ScanTestSupport.h"

#include "catalogue/store/Database.h"
#include "fixtures/RiffBuilder.h"
#include "fixtures/SignalGenerator.h"

#include <sqlite3.h>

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

void installHook(Database& database, std::function<void()>* action) {
    database.queue().sync([&] {
        sqlite3_create_function_v2(
            database.handle(), "test_hook", 0, SQLITE_UTF8, action,
            [](sqlite3_context* context, int, sqlite3_value**) {
                (*static_cast<std::function<void()>*>(sqlite3_user_data(context)))();
                sqlite3_result_null(context);
            },
            nullptr, nullptr, nullptr);
    });
}

std::string stateName(LibraryFolder::State state) {
    switch (state) {
    case LibraryFolder::State::available: return "available";
    case LibraryFolder::State::missing: return "missing";
    case LibraryFolder::State::unmounted: return "unmounted";
    case LibraryFolder::State::unreadable: return "unreadable";
    case LibraryFolder::State::emptied: return "emptied";
    case LibraryFolder::State::replaced: return "replaced";
    }
    return "?";
}

void setModified(const std::filesystem::path& path, int64_t seconds, int64_t nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed");
    }
}

}  // namespace lumeret::testing
