/*
 * Verifies how the transfer renderer caches, names and publishes its output. A render without a
 * code comes first, and its date, hash, PCM and UMID become the yardstick for coded requests,
 * which have to give separately named copies and leave it alone. The same renderer then serves
 * eight requests on parallel threads, two of them identical, and finally fills the cache from a
 * speculative render that is watched for on disk. The caller can pass its own render function,
 * which then replaces the direct renderer call in the sequential and parallel parts.
 */
#include "selfcheck/speed/SpotSpeedSelfCheck.h"

#include "platform/CancellationToken.h"
#include "platform/audio/AudioFile.h"
#include "selfcheck/kit/CheckFailure.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "transfer/render/TransferRenderer.h"

#include <QFile>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lumeret::SpotSpeedSelfCheck {

namespace {

namespace fs = std::filesystem;

// Builds the requests for this check with the remaining settings fixed, so two of them differ only
// in source, code, range or channels.
TransferRequest coded(const fs::path& source, std::optional<QString> code, TransferRequest::Range range = {0.05, 0.15},
                      std::vector<int> channels = {}) {
    return TransferRequest(source, range, std::move(channels), 24, 0, true, std::nullopt, {}, std::nullopt, std::move(code));
}

fs::file_time_type modified(const fs::path& file) { return fs::last_write_time(file); }

// The parallel renders: each records its output and that output's file number as soon as its render
// returns, so a second render of the same output shows as another file.
struct Parallel {
    // Guards running, outputs and errors, which the workers write and the waiting function reads.
    std::mutex lock;
    std::condition_variable finished;
    int running = 0;
    // Keyed by the request's position in the list. A failed render leaves no entry here and adds a
    // line to errors instead.
    std::map<int, std::pair<fs::path, std::optional<uint64_t>>> outputs;
    QStringList errors;
};

}  // namespace

void renderCache(const Render& renderArgument) {
    // An empty Render falls back to renderSynchronously. The result is kept by value so that each
    // worker thread can take its own copy.
    const Render renderWith = renderArgument ? renderArgument
                                             : [](TransferRenderer& renderer, const TransferRequest& request,
                                                  const std::optional<fs::path>& destination,
                                                  const CancellationToken& cancel) {
                                                   return renderer.renderSynchronously(request, destination, nullptr,
                                                                                       &cancel);
                                               };
    // Cancelled when the check gives up on the renders it started.
    const CancellationToken cancel;
    const auto render = [&](TransferRenderer& renderer, const TransferRequest& request,
                            const std::optional<fs::path>& destination) {
        return renderWith(renderer, request, destination, cancel);
    };
    TemporaryFolder folder(QStringLiteral("lumeret-speed-"));
    const fs::path root(QFile::encodeName(folder.path()).toStdString());
    const fs::path source = root / "Door Slam.wav";
    // 9600 frames at 48 kHz last 0.2 s, and the ranges requested below end at 0.19 at the latest.
    makeTone(source, 9600);
    appendBext(source);

    const TransferRequest canonical = coded(source, std::nullopt);
    // Equal keys are what let the coded requests below start from the canonical render instead of
    // rendering again.
    check(TransferRenderer::key(canonical, 1.0) == TransferRenderer::key(coded(source, QStringLiteral("3")), 1.0),
          QStringLiteral("the Spot name code is not part of the render cache key"));

    // Shared ownership, because the worker threads capture the pointer and the renderer has to
    // outlive each of them.
    auto renderer = std::make_shared<TransferRenderer>(root / "cache");
    const fs::path canonicalRender = render(*renderer, canonical, std::nullopt);
    // Date and hash are taken before the first coded request, as they are the baseline for the two
    // checks after the aliases.
    const auto canonicalDate = modified(canonicalRender);
    const QString canonicalHash = sha256(canonicalRender);

    const fs::path two = render(*renderer, coded(source, QStringLiteral("2")), std::nullopt);
    const fs::path three = render(*renderer, coded(source, QStringLiteral("3")), std::nullopt);
    check(two.filename() == "Door Slam_mvFragment_2.wav" && three.filename() == "Door Slam_mvFragment_3.wav",
          QStringLiteral("each Spot still receives its own coded name (got %1, %2)")
              .arg(QString::fromStdString(two.filename().string()), QString::fromStdString(three.filename().string())));
    check(fileNumber(two) != fileNumber(canonicalRender) && fileNumber(three) != fileNumber(canonicalRender),
          QStringLiteral("coded WAV names are independent copies, not hard links"));
    check(sha256(two) != canonicalHash && sha256(three) != canonicalHash,
          QStringLiteral("each WAV alias has a distinct file hash"));
    const auto canonicalData = chunk("data", canonicalRender);
    check(chunk("data", two) == canonicalData && chunk("data", three) == canonicalData,
          QStringLiteral("each WAV alias keeps the exact PCM bytes"));
    const auto canonicalUMID = bextUMID(canonicalRender);
    check(bextUMID(two) != canonicalUMID && bextUMID(three) != canonicalUMID && bextUMID(two) != bextUMID(three),
          QStringLiteral("each WAV alias has a unique BEXT UMID"));
    // A second render would move the modification time even if it wrote identical bytes, so the
    // date is checked as well as the hash.
    check(modified(canonicalRender) == canonicalDate, QStringLiteral("repeating the Spot does not render again"));
    check(sha256(canonicalRender) == canonicalHash,
          QStringLiteral("publishing aliases never changes the canonical cache render"));

    const fs::path audioFiles = root / "Audio Files";
    fs::create_directories(audioFiles);
    // Code 4 has not been used before, so its name is still free in the external folder.
    const fs::path published = render(*renderer, coded(source, QStringLiteral("4")), audioFiles);
    check(fs::weakly_canonical(published.parent_path()) == fs::weakly_canonical(audioFiles) &&
              published.filename() == "Door Slam_mvFragment_4.wav",
          QStringLiteral("a cached render is published into an external folder under its coded name"));
    check(chunk("data", published) == canonicalData,
          QStringLiteral("the published external copy keeps the exact PCM bytes"));
    check(sha256(published) != canonicalHash, QStringLiteral("the published external copy gets its own BEXT UMID"));
    // The name ending in _4 was taken by the previous call, so the repeat keeps its code and gets
    // _1 after it.
    check(render(*renderer, coded(source, QStringLiteral("4")), audioFiles).filename() == "Door Slam_mvFragment_4_1.wav",
          QStringLiteral("an external collision keeps the readable suffix"));

    // Six different renders and two identical ones at once. The identical pair must share one render.
    std::vector<TransferRequest> requests;
    // The start cycles through three values and the channel through two, so the pairs run (0.00,
    // 0), (0.01, 1), (0.02, 0), (0.00, 1), (0.01, 0), (0.02, 1) with no repeat.
    for (int i = 0; i < 6; ++i) {
        requests.push_back(coded(source, std::nullopt, {0.01 * (i % 3), 0.12}, {i % 2}));
    }
    const TransferRequest shared = coded(source, std::nullopt, {0.03, 0.11}, {1});
    // The identical pair lands at positions 6 and 7, the keys looked up once the renders are done.
    requests.push_back(shared);
    requests.push_back(shared);
    auto parallel = std::make_shared<Parallel>();
    // Set to the full count before the first thread starts, so it cannot reach zero while threads
    // are still being launched.
    parallel->running = int(requests.size());
    // On every way out, after the wait below has let go of the lock: renders still running are
    // cancelled, then joined.
    struct Joiner {
        // A copy of the token the renders were given. Cancelling it reaches them only as long as
        // copies of a token share one state.
        CancellationToken cancel;
        std::vector<std::thread> threads;
        ~Joiner() {
            // Cancelling comes first so that join need not wait for complete renders. Joining
            // cannot be left out, since destroying a joinable std::thread terminates the program.
            cancel.cancel();
            for (std::thread& thread : threads) thread.join();
        }
    } workers {cancel};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Captures are by value, so a worker does not depend on the requests vector or on the loop
        // variable.
        workers.threads.emplace_back([parallel, renderer, renderWith, cancel, request = requests[i], index = int(i)] {
            std::pair<fs::path, std::optional<uint64_t>> output;
            QString error;
            try {
                output.first = renderWith(*renderer, request, std::nullopt, cancel);
                output.second = fileNumber(output.first);
            } catch (...) {
                // An exception leaving a thread function would terminate the program, so it is
                // turned into text and reported by the waiting function.
                error = SelfCheckError::textForm(std::current_exception());
            }
            // Taken only after the render has returned, so the lock does not force the renders to
            // run one after another.
            std::lock_guard guard(parallel->lock);
            if (error.isEmpty()) {
                parallel->outputs[index] = output;
            } else {
                parallel->errors << error;
            }
            // Lowered under the same lock that stored the result, so whoever sees zero also sees
            // each output and error.
            --parallel->running;
            parallel->finished.notify_all();
        });
    }
    // Declared after workers, so a failing check releases the lock before the threads are joined.
    // In the other order, a worker waiting for the lock and the join would block each other.
    std::unique_lock wait(parallel->lock);
    // The predicate covers workers that finish before the wait begins as well as spurious
    // wake-ups. After 30 seconds the call returns false if renders are still running.
    const bool done =
        parallel->finished.wait_for(wait, std::chrono::seconds(30), [&] { return parallel->running == 0; });
    check(done, QStringLiteral("parallel renders did not finish"));
    check(parallel->errors.isEmpty() && parallel->outputs.size() == requests.size(),
          QStringLiteral("parallel renders all succeed (") + parallel->errors.join(QStringLiteral(", ")) +
              QLatin1Char(')'));
    // Copied under the lock, so the audio files can be opened below without holding it.
    const auto outputs = parallel->outputs;
    wait.unlock();
    check(outputs.at(6) == outputs.at(7), QStringLiteral("identical requests share one output"));
    for (const auto& [index, output] : outputs) {
        const AudioFile file(output.first);
        // Each parallel request names exactly one channel, so a mono file is expected although the
        // source is stereo.
        check(file.channelCount() == 1 && file.frameLength() > 0, QStringLiteral("parallel render output is complete"));
    }

    // No earlier request used this range, so its file cannot already be in the cache.
    const TransferRequest speculative = coded(source, std::nullopt, {0.15, 0.19});
    renderer->prerender(speculative);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The plan tells where the render will appear: the bucket key is the folder under the cache,
    // and stem and extension make up the file name.
    const TransferRenderer::OutputPlan plan = renderer->outputPlan(speculative);
    const fs::path expected = root / "cache" / plan.bucketKey.toStdString() /
                              (plan.stem + QLatin1Char('.') + plan.fileExtension).toStdString();
    // Looks every 20 ms for up to 10 seconds. The steady clock keeps the limit unaffected by
    // changes to the system time.
    while (!fs::exists(expected) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Tested again because the loop also ends when the deadline passes.
    check(fs::exists(expected), QStringLiteral("a speculative render fills the cache"));
    renderer->cancelSpeculativeRenders();
    check(renderer->outputPlan(coded(source, QStringLiteral("9"), {0.15, 0.19})).stem == QStringLiteral("Door Slam_mvFragment_9"),
          QStringLiteral("the coded plan inserts the code before any channel label"));
}

}  // namespace lumeret::SpotSpeedSelfCheck
