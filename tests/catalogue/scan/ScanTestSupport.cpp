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

struct DiagnosticsRecorder::State {
    std::mutex lock;
    std::vector<std::shared_ptr<Operation>> operations;
    std::vector<Event> events;
    std::vector<std::pair<QString, std::function<void()>>> stepActions;
};

class DiagnosticsRecorder::Recording : public CatalogueOperation {
public:
    Recording(std::shared_ptr<State> state, std::shared_ptr<Operation> operation)
        : state_(std::move(state)), operation_(std::move(operation)) {}

    void step(const QString& stage) override { stepWithFields(stage, {}); }
    void stepWithFields(const QString& stage, const Fields& fields) override {
        QString text = stage;
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            text += QLatin1Char(' ') + it.key() + QLatin1Char('=') + it.value();
        }
        std::vector<std::function<void()>> actions;
        {
            std::lock_guard guard(state_->lock);
            operation_->steps.append(text);
            for (const auto& entry : state_->stepActions) {
                if (entry.first == stage) {
                    actions.push_back(entry.second);
                }
            }
        }
        for (const auto& action : actions) {
            action();
        }
    }
    void warning(std::exception_ptr) override {
        std::lock_guard guard(state_->lock);
        operation_->warnings += 1;
    }
    void finish(std::exception_ptr error, const QString& result, const Fields& fields) override {
        std::lock_guard guard(state_->lock);
        if (operation_->finished) {
            return;
        }
        operation_->finished = true;
        operation_->result = result;
        operation_->finishFields = fields;
        operation_->finishError = error;
    }

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Operation> operation_;
};

DiagnosticsRecorder::DiagnosticsRecorder() : state_(std::make_shared<State>()) {
    CatalogueEvents::setOperationFactory(
        [state = state_](const QString&, const QString& action, const CatalogueOperation::Fields& fields) {
            auto operation = std::make_shared<Operation>();
            operation->action = action;
            operation->startFields = fields;
            std::lock_guard guard(state->lock);
            state->operations.push_back(operation);
            return std::make_shared<Recording>(state, operation);
        });
    CatalogueEvents::setEventRecorder([state = state_](const QString& event, std::exception_ptr, const QString&,
                                                       const CatalogueOperation::Fields& details) {
        std::lock_guard guard(state->lock);
        state->events.push_back(Event{event, details});
    });
}

DiagnosticsRecorder::~DiagnosticsRecorder() {
    CatalogueEvents::setOperationFactory({});
    CatalogueEvents::setEventRecorder({});
}

std::vector<DiagnosticsRecorder::Operation> DiagnosticsRecorder::operations() {
    std::lock_guard guard(state_->lock);
    std::vector<Operation> copy;
    for (const auto& operation : state_->operations) {
        copy.push_back(*operation);
    }
    return copy;
}

std::vector<DiagnosticsRecorder::Event> DiagnosticsRecorder::events() {
    std::lock_guard guard(state_->lock);
    return state_->events;
}

void DiagnosticsRecorder::onStep(QString stage, std::function<void()> action) {
    std::lock_guard guard(state_->lock);
    state_->stepActions.emplace_back(std::move(stage), std::move(action));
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
