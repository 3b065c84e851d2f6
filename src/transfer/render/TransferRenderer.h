#pragma once

#include "transfer/render/TransferRequest.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumeret {

class AudioFile;
class CancellationToken;
class RenderCache;

// Sets the audio file's read position and answers true, or answers false when the position is
// refused; never throws.
bool LumeretSeekAudioFile(AudioFile& file, int64_t position);

// Turns transfer requests into deliverable audio files and keeps what it renders in a private cache
// folder, so that the same request is rendered once. Every render goes through the per-key locks of
// the cache; at most three asynchronous renders run at once.
//
// Errors are thrown (or handed to completions) unchanged: the spot cancellation, NativeError of the file
// system and the audio layer, and the renderer's own NativeError codes in the file-system domain
// (TransferErrors.h). A refused request (TransferPreparationError) comes as the render operation's
// DiagnosticFailure around it, with the refusal's reason, stage, rule and message.
class TransferRenderer {
public:
    struct OutputPlan {
        QString bucketKey;      // the cache key, or the cache key + "-metadata-v1"
        QString stem;           // file name without extension
        QString fileExtension;  // always "wav"
        bool isFragment = false;
        std::optional<QString> channelLabel;
        bool operator==(const OutputPlan&) const = default;
    };

    // The delivered file, or the error that ended the render.
    struct Result {
        std::filesystem::path file;
        std::exception_ptr error;
        bool succeeded() const { return !error; }
    };
    using Completion = std::function<void(const Result& result)>;

    // A file of the cache that the cache trim keeps while the lease lives. Move-only; an empty lease
    // holds nothing.
    class CacheLease {
    public:
        CacheLease() = default;
        ~CacheLease();
        CacheLease(CacheLease&& other) noexcept;
        CacheLease& operator=(CacheLease&& other) noexcept;
        CacheLease(const CacheLease&) = delete;
        CacheLease& operator=(const CacheLease&) = delete;
        const std::filesystem::path& file() const { return file_; }

    private:
        friend class RenderCache;
        struct Table;
        CacheLease(std::shared_ptr<Table> table, std::filesystem::path file);
        void release();
        std::shared_ptr<Table> table_;
        std::filesystem::path file_;
    };

    // With a directory: that folder is the cache (created with missing parents). Without one: a fresh
    // run folder named by an upper-case UUID under cacheRoot (by default defaultCacheRoot()), and
    // earlier run folders of that root older than one hour are removed in the background. Throws the
    // file system's error when a folder cannot be created.
    explicit TransferRenderer(std::optional<std::filesystem::path> directory = std::nullopt,
                              std::optional<std::filesystem::path> cacheRoot = std::nullopt);
    // Leaves the cache folder on disk; renders still running finish and call their completions.
    ~TransferRenderer();
    TransferRenderer(const TransferRenderer&) = delete;
    TransferRenderer& operator=(const TransferRenderer&) = delete;

    const std::filesystem::path& directory() const;

    // "Transfers" in the application's caches folder (not created here).
    static std::filesystem::path defaultCacheRoot();
    // Empties the transfer-cache root, every run folder included; throws the first failure.
    static void clearApplicationCache();
    static void clearApplicationCache(const std::filesystem::path& root);

    // The cache identity of a request: FNV-1a 64 of its key text in lower-case hexadecimal. `modified`
    // is the source's modification time in seconds since 1970 (0 when unreadable).
    static QString key(const TransferRequest& request, double modified);
    // The bucket and name of the file that rendering the request leaves in the cache.
    OutputPlan outputPlan(const TransferRequest& request) const;

    // Asynchronous render; the completion is called once on the main queue. The delivered file is
    // leased until the completion returns: take lease() there to keep it longer.
    void render(const TransferRequest& request, const std::optional<std::filesystem::path>& destinationDirectory,
                Completion completion);
    // The same on the calling thread, outside the three-slot limit. With `keep`, the delivered file
    // is leased into it before the render lets go of it. Once `cancel` is cancelled the render ends
    // between two of its blocks with CancellationError, leaving no output behind.
    std::filesystem::path renderSynchronously(const TransferRequest& request,
                                              const std::optional<std::filesystem::path>& destinationDirectory = {},
                                              CacheLease* keep = nullptr, const CancellationToken* cancel = nullptr);
    // A speculative render into the cache; only the newest of a burst runs, and it is dropped while
    // still queued when a real render of the same output arrives. Never reports errors.
    void prerender(const TransferRequest& request);
    // Drops the queued speculative render; one already rendering finishes.
    void cancelSpeculativeRenders();
    // Removes, in the background, the cached buckets of a request after a spot has consumed them.
    void discardCachedArtifacts(const TransferRequest& request);

    // Makes target a published copy of source (a WAV: an independent copy with a fresh bext UMID;
    // anything else: a hard link, else a copy) and returns target; an existing target is returned
    // unchanged.
    std::filesystem::path publishAlias(const std::filesystem::path& source, const std::filesystem::path& target);

    // Keeps a file of this cache from being trimmed while the lease lives.
    CacheLease lease(const std::filesystem::path& file);

    // Asynchronous renders requested and not yet finished.
    int pendingRenders() const;

private:
    void skipQueuedSpeculativeRender(const TransferRequest& request);

    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumeret
