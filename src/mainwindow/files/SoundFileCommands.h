#pragma once

#include "catalogue/model/AudioRecord.h"
#include "catalogue/model/IndexedAudioFile.h"
#include "catalogue/scan/FileRefresh.h"
#include "catalogue/scan/LibraryFolder.h"

#include <QSet>
#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace lumeret {

class Database;

// Refresh, relink and reveal of one sound's file. Looking at files (existence, the folder listing,
// the description) and the catalogue calls run on a shared worker, so a dead network mount never
// holds the window; the outcome comes back on the main thread. Answers due after the commands are gone
// are dropped, and no worker touches the database after that.
class SoundFileCommands {
public:
    using Describe = std::function<std::optional<IndexedAudioFile>(const std::filesystem::path& file, qint64 libraryID)>;

    static inline const QString refreshContext = QStringLiteral("Refresh file");
    static inline const QString relinkContext = QStringLiteral("Relink file");

    SoundFileCommands(Database& database, QWidget* window);
    ~SoundFileCommands();
    SoundFileCommands(const SoundFileCommands&) = delete;
    SoundFileCommands& operator=(const SoundFileCommands&) = delete;

    // Main thread. Refresh re-reads the sound's file, or the one file of its folder it was renamed to;
    // while the sound's drive or share is not there (checkSoundPlace) it looks at no file and writes nothing.
    void refresh(const AudioRecord& record);
    // Asks for a file (a sheet on the window, starting in startFolder unless empty) and points the
    // sound's entry at it.
    void relink(const AudioRecord& record, const QString& startFolder);
    // Shows the stored path in the file viewer, whether or not a file is there; where no file manager
    // or folder opener answers, the status says so and names the file's folder.
    void reveal(const AudioRecord& record);

    // The renamed file: the one candidate of the sound's exact size, modified less than a second apart,
    // whose path the catalogue does not hold yet; none unless exactly one matches.
    static std::optional<FileRefresh::Candidate> renamedMatch(const AudioRecord& record,
                                                               const std::vector<FileRefresh::Candidate>& candidates,
                                                               const QSet<QString>& heldPaths);
    static QString notFoundText(const QString& filename);
    static QString couldNotReadText(const QString& filename);
    // Why a sound of the library was not refreshed, by the state of its place, and what to do.
    static QString unavailableText(const QString& filename, const QString& libraryName, const LibraryFolder::Check& place);

    // How a file is described; the indexer's by default (tests wrap it).
    Describe describe;

    // Main thread: the status line, the error display, and the search after a change.
    std::function<void(const QString&)> onStatus;
    std::function<void(const std::exception_ptr&, const QString& context)> onError;
    std::function<void()> onChanged;

    // Waits until the work started so far has handed its answer to the main thread.
    void waitForIdle();

private:
    struct Gate;
    struct Outcome {
        QString status;
        std::exception_ptr error;
        QString context;
        bool changed = false;
    };
    static Outcome runRefresh(const std::shared_ptr<Gate>& gate, const Describe& describe, const AudioRecord& record);
    // The status for a sound whose place is not available (checkSoundPlace, its library as the
    // catalogue holds it); nothing when it is, or when the catalogue holds no such library.
    static std::optional<QString> unavailableStatus(const std::shared_ptr<Gate>& gate, const AudioRecord& record);
    static QString unansweredRevealStatus(const QString& folder);
    // Points the record's row at the file; answers the description, or nothing when the outcome is final.
    static std::optional<IndexedAudioFile> relinkRow(const std::shared_ptr<Gate>& gate, const Describe& describe,
                                                     const AudioRecord& record, const std::filesystem::path& file,
                                                     const QString& shownName, const QString& context, Outcome& outcome);
    static Outcome runRelink(const std::shared_ptr<Gate>& gate, const Describe& describe, const AudioRecord& record,
                             const QString& chosen);
    void start(std::function<Outcome(const std::shared_ptr<Gate>&)> work);
    void deliver(const Outcome& outcome);

    std::shared_ptr<Gate> gate_;
    QWidget* window_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumeret
