#pragma once

// Internal to the transfer renderer's source files.

#include "platform/SerialQueue.h"
#include "platform/audio/AudioFileWriter.h"
#include "transfer/render/TransferRenderer.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace lumeret {

class AudioFile;

struct TransferRenderer::CacheLease::Table {
    std::mutex mutex;
    std::unordered_map<std::string, int> counts;

    static std::string keyOf(const std::filesystem::path& file) { return file.lexically_normal().string(); }
    // Callers hold mutex.
    bool isLeased(const std::filesystem::path& file) const { return counts.count(keyOf(file)) > 0; }
};

// What identifies the source's content while a render runs: a render whose source changed under it is
// not kept.
struct SourceStamp {
    bool readable = false;
    double modified = 0;  // seconds since 1970; 0 when unreadable
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedNanoseconds = 0;

    static SourceStamp read(const std::filesystem::path& file);
    bool operator==(const SourceStamp&) const = default;
};

struct TransferRenderer::Impl : std::enable_shared_from_this<Impl> {
    using Leases = std::vector<CacheLease>;

    // Names, channel label and the destination file (names).
    struct Names {
        double modified = 0;
        QString key;
        QString name;                   // sanitized source name, fragment suffix and name code
        std::optional<QString> label;   // resolved channel label
        QString stem;                   // name, or name + "." + label
        QString pitchStem;              // stem of a pitch render
    };
    static double modificationTime(const std::filesystem::path& file);
    static std::optional<QString> resolvedChannelLabel(const TransferRequest& request);
    static Names names(const TransferRequest& request, double modified);
    std::filesystem::path outputURL(const std::filesystem::path& folder, bool usesInternalCache, const QString& key,
                                    const QString& baseName, const QString& fileExtension,
                                    const std::optional<QString>& channelLabel) const;
    static std::filesystem::path uniqueURL(const std::filesystem::path& folder, const QString& baseName,
                                           const QString& fileExtension, const std::optional<QString>& channelLabel);
    OutputPlan outputPlan(const TransferRequest& request) const;

    // The cache (cache).
    std::mutex& keyLock(const QString& key);
    static QString lockKey(const TransferRequest& request);
    void trimCache(int64_t maximumBytes, int maximumFiles);
    static void removeContents(const std::filesystem::path& folder);
    CacheLease lease(const std::filesystem::path& file);
    bool usesCache(const std::optional<std::filesystem::path>& destinationDirectory) const;

    // Render work (work).
    std::filesystem::path renderWork(const TransferRequest& request,
                                     const std::optional<std::filesystem::path>& destinationDirectory, Leases& leases);
    void renderPitch(const std::filesystem::path& sourceURL, const std::filesystem::path& outputURL, float semitones,
                     bool preservesDuration, int bitDepth);

    // Publication (publish).
    std::filesystem::path renderNamed(const TransferRequest& request,
                                      const std::optional<std::filesystem::path>& destinationDirectory, Leases& leases);
    std::filesystem::path publishAlias(const std::filesystem::path& source, const std::filesystem::path& target);

    // Service.
    std::filesystem::path renderSynchronously(const TransferRequest& request,
                                              const std::optional<std::filesystem::path>& destinationDirectory,
                                              Leases& leases);
    void submitRender(std::function<void()> job);

    std::filesystem::path directory;
    std::shared_ptr<CacheLease::Table> leases = std::make_shared<CacheLease::Table>();

    std::mutex keyLocksLock;
    std::map<QString, std::unique_ptr<std::mutex>> keyLocks;

    std::mutex speculativeLock;
    int64_t speculativeGeneration = 0;
    std::unique_ptr<SerialQueue> speculativeQueue;

    mutable std::mutex activityLock;
    int pendingRenders = 0;

    // The transfer queue: at most renderSlots render jobs run at once, in submission order.
    static constexpr int renderSlots = 3;
    std::mutex slotsLock;
    std::deque<std::function<void()>> waitingRenders;
    int runningRenders = 0;
};

// Shared helpers of the renderer's source files.
namespace TransferRendererSupport {

QString fileExtension(const std::filesystem::path& file);  // without the dot, as written
bool isWaveExtension(const QString& lowerExtension);
std::filesystem::path standardized(const std::filesystem::path& file);
QString upperUUID();
QString pathText(const std::filesystem::path& file);
std::filesystem::path pathFrom(const QString& text);
QString doubleText(double value);
QString floatText(float value);
// Creates a folder with its missing parents; throws the file system's error.
void createFolder(const std::filesystem::path& folder);
bool fileExists(const std::filesystem::path& file);
QString errorDescription(const std::exception_ptr& error);
// The integer sample format of a requested bit depth (16, 24 or 32); NativeError fileWriteUnknown else.
AudioFileWriter::SampleFormat sampleFormatFor(int bitDepth);

}  // namespace TransferRendererSupport

}  // namespace lumeret
