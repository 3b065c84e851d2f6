/*
 * Checks keyboard and focus behaviour in the real main window, on a throwaway library of two
 * silent WAVs. The files are written to a fresh folder and entered in the catalogue directly, then
 * the window is shown and its rows are read through the accessibility interface. After that, real
 * key and mouse events move the selection from the list, the waveform and the Spot button in turn.
 * Each step starts from the selection and focus the step before it left, so the steps cannot be
 * reordered freely. Clean-up is registered with the harness as things are created, so it also runs
 * when a step throws.
 */
#include "app/AppState.h"
#include "app/MainWindowShell.h"
#include "app/commands/AudioShortcutRouter.h"
#include "audition/view/WaveformView.h"
#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/ScanWriter.h"
#include "catalogue/store/SearchReader.h"
#include "mainwindow/results/ResultsAccessibility.h"
#include "mainwindow/results/ResultsListView.h"
#include "platform/RuntimeProfile.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/RiffBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/probes/internal/KeyboardFocusHarness.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QUuid>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>

namespace lumeret::AudioShortcutUIProbe {

namespace {

// AppKit's private-use characters for the arrow keys. For key codes 125 and 126 qaKey drops the
// characters and sends empty text, so the key code alone decides which arrow is pressed.
const QString up = QString(QChar(0xF700));
const QString down = QString(QChar(0xF701));
const QStringList fixtureNames {QStringLiteral("01 Keyboard QA.wav"), QStringLiteral("02 Keyboard QA.wav")};
// Upper limits, not fixed delays: each wait ends as soon as its condition holds. Running out of
// time raises nothing by itself; the check after the wait reports it.
constexpr int rowsWaitMs = 3000;
constexpr int rowsPollMs = 20;
constexpr int spotReadyMs = 1000;

// 0.1 s of mono 16-bit silence at 48 kHz: 9,644 bytes.
QByteArray silentWAV() {
    const uint32_t frames = 4800;
    const uint32_t dataSize = frames * 2;
    QByteArray bytes("RIFF");
    // A placeholder for the RIFF size, filled in below once the total length is known.
    bytes += riff::u32(0);
    bytes += QByteArray("WAVEfmt ");
    // A 16-byte format chunk: PCM, 1 channel, 48,000 frames a second, 48,000 × 2 = 96,000 bytes a
    // second, 2 bytes a frame, 16 bits a sample.
    bytes += riff::u32(16) + riff::u16(1) + riff::u16(1) + riff::u32(48000) + riff::u32(96000) + riff::u16(2) +
             riff::u16(16);
    bytes += QByteArray("data") + riff::u32(dataSize) + QByteArray(int(dataSize), '\0');
    // The RIFF size leaves out its own tag and size field, 8 bytes: 9,644 − 8 = 9,636.
    bytes.replace(4, 4, riff::u32(uint32_t(bytes.size() - 8)));
    return bytes;
}

QAccessibleInterface* accessible(QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); }

// Finds the list by its accessible role and name, as a screen reader would, so renaming it for
// accessibility breaks this probe. The first widget that matches ends the search, and the result
// is null if that widget is not a ResultsListView.
ResultsListView* findResultsList(QWidget* content) {
    for (QWidget* view : descendants(content)) {
        QAccessibleInterface* face = accessible(view);
        if (face && face->role() == QAccessible::List && face->text(QAccessible::Name) == QStringLiteral("Search results")) {
            return qobject_cast<ResultsListView*>(view);
        }
    }
    return nullptr;
}

// Gives the row elements the list exposes at this moment, in child order, and an empty list when
// it has no accessible interface. The pointers are not owned and can go stale when the rows on
// screen change, so ask again after each step instead of keeping them.
std::vector<QAccessibleInterface*> liveRows(ResultsListView* list) {
    std::vector<QAccessibleInterface*> rows;
    QAccessibleInterface* face = accessible(list);
    if (!face) {
        return rows;
    }
    for (int i = 0; i < face->childCount(); ++i) {
        QAccessibleInterface* child = face->child(i);
        if (child && child->role() == QAccessible::Row) {
            rows.push_back(child);
        }
    }
    return rows;
}

// The selected rows are the list's elements of the rows on screen, so those are asked for first.
bool isSelected(ResultsListView* list, const QString& name) {
    liveRows(list);
    const std::vector<QAccessibleInterface*> selected = list->accessibilitySelectedChildren();
    return std::any_of(selected.begin(), selected.end(), [&](QAccessibleInterface* row) {
        const QString label = row ? row->text(QAccessible::Name) : QString();
        // An empty label matches nothing, so a null or unnamed row can't pass as selected, even
        // when the name asked for is empty.
        return !label.isEmpty() && label == name;
    });
}

// A null row or an element of another type gives false, so a failed lookup by name can be passed
// straight in and shows up as a failed check.
bool press(QAccessibleInterface* row) {
    auto* item = dynamic_cast<ResultsAccessibilityItem*>(row);
    return item && item->press();
}

// Asks the window to focus the view; true when the view holds the window's focus after.
bool focusView(QWidget* window, QWidget* view) {
    view->setFocus(Qt::OtherFocusReason);
    // This asks for the window's own focus widget, not the application's, so the answer does not
    // depend on the window being active. A disabled view refuses the focus and gives false.
    return window->focusWidget() == view;
}

// Walks depth first with a parent before its children, so the earliest match in that order wins.
// Without a predicate, the first widget of the type is taken.
template <typename View>
View* firstOf(QWidget* content, const std::function<bool(View*)>& matches = {}) {
    for (QWidget* widget : descendants(content)) {
        if (auto* view = qobject_cast<View*>(widget); view && (!matches || matches(view))) {
            return view;
        }
    }
    return nullptr;
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// Ends with the router stopped and the harness window hidden, and points the harness's keys at
// another window. Cases that need the harness window therefore have to run before this.
void liveMainWindow(Harness& h) {
    AudioShortcutRouter& router = AudioShortcutRouter::shared();
    // The router is still answering for the harness window here. It has to be stopped before the
    // shell starts it with a context of its own.
    router.stop();
    h.qa->hide();

    const QString dataRoot = requireTestProfile(QStringLiteral("audio shortcut QA requires an isolated test profile"));
    // A new UUID for each run keeps a folder left by an interrupted run from mixing with this one.
    const QString fixtureRoot = QDir(dataRoot).filePath(
        QStringLiteral("keyboard-focus-fixture-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const QString audio = QDir(fixtureRoot).filePath(QStringLiteral("Audio"));
    if (!QDir().mkpath(audio)) {
        throw SelfCheckError::assertion(QStringLiteral("could not create the keyboard QA fixture folder ") + audio);
    }
    const QByteArray wav = silentWAV();
    for (const QString& name : fixtureNames) {
        writeBytes(QDir(audio).filePath(name), wav);
    }

    auto state = std::make_shared<AppState>();
    h.keep(state);
    LibraryStore libraries(state->database());
    const qint64 libraryID = libraries.addLibrary(QStringLiteral("Keyboard QA"), audio, std::nullopt).id;
    // Exit actions run last in, first out, so this one runs after the window is hidden and the
    // router stopped. The captured state keeps the database open until then, and a failed library
    // removal is swallowed so that the folder is still deleted.
    h.onExit([state, libraryID, fixtureRoot] {
        try {
            LibraryStore(state->database()).removeLibrary(libraryID);
        } catch (...) {
        }
        QDir(fixtureRoot).removeRecursively();
    });

    // The index rows are written by hand instead of scanning the folder, so their values must
    // agree with silentWAV: 4,800 frames at 48,000 a second is 0.1 s, in one 16-bit channel.
    std::vector<IndexedAudioFile> files;
    for (const QString& name : fixtureNames) {
        const QString path = QDir(audio).filePath(name);
        IndexedAudioFile file;
        file.libraryID = libraryID;
        file.path = path;
        file.filename = name;
        file.fileExtension = QStringLiteral("wav");
        const QFileInfo info(path);
        file.fileSize = info.exists() ? info.size() : wav.size();
        file.modifiedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        file.duration = 0.1;
        file.sampleRate = 48000.0;
        file.bitDepth = 16;
        file.channels = 1;
        file.description = QStringLiteral("Keyboard focus QA");
        files.push_back(file);
    }
    ScanWriter scan(state->database());
    // The token from beginScan ties the rows to this scan, so the upsert and the finish must both
    // be given the same one.
    const QString token = scan.beginScan(libraryID);
    scan.upsert(files, token);
    scan.finishScan(libraryID, token);

    // The library was added through a separate LibraryStore, so the state has to read the list
    // again before the new one is selected.
    state->reloadLibraries();
    state->selectedLibraryIDs = {libraryID};

    auto shell = std::make_shared<MainWindowShell>(*state);
    // Kept after the state it is built on. The harness lets go of kept objects from the back, so
    // the window goes before the state.
    h.keep(shell);
    SearchQuery query;
    // Limits the search to the fixture library, since the profile's database may hold others. The
    // name check on the rows below confirms that the limit works.
    query.libraryIDs = {libraryID};
    state->results().update(query, false);
    MainWindowShell* live = shell.get();
    // From here on, the harness sends its keys to the shell instead of its own window.
    h.keyWindow = live;
    // The shell's own router start answers its window's context and nothing for any other window.
    live->show();
    h.makeKey(live);
    h.makeFirstResponder(live, nullptr);

    QWidget* content = live->centralWidget();
    if (!content) {
        throw SelfCheckError::assertion(QStringLiteral("live QA content view missing"));
    }
    ResultsListView* list = findResultsList(content);
    if (!list) {
        throw SelfCheckError::assertion(QStringLiteral("could not locate the real results list"));
    }
    {
        QElapsedTimer clock;
        clock.start();
        // Rows appear only while events are processed, so the loop alternates short sleeps with
        // passes of the event queue.
        while (liveRows(list).size() < 2 && clock.elapsed() < rowsWaitMs) {
            QThread::msleep(rowsPollMs);
            QCoreApplication::processEvents();
        }
    }

    const std::vector<QAccessibleInterface*> rows = liveRows(list);
    // Built before the check so that a failure shows where the rows went missing: in the database,
    // the model or the view.
    const QString rowsMessage = QStringLiteral("isolated live search must expose both fixture rows: rows=%1, model=%2, searching=%3, db=%4")
                                    .arg(rows.size())
                                    .arg(state->results().count())
                                    .arg(flag(state->results().isSearching()))
                                    .arg(SearchReader(state->database()).resultCount(query));
    h.check(rows.size() >= 2, rowsMessage);
    // all_of is true for an empty list, so this check means something only together with the count
    // above.
    h.check(std::all_of(rows.begin(), rows.end(),
                        [](QAccessibleInterface* row) {
                            const QString label = row->text(QAccessible::Name);
                            return !label.isEmpty() && label.contains(QStringLiteral("Keyboard QA"));
                        }),
            QStringLiteral("isolated live search must not include rows from another library"));

    // Guards the indexing below, whatever the checks above did.
    if (rows.size() < 2 || rows[0]->text(QAccessible::Name).isEmpty() || rows[1]->text(QAccessible::Name).isEmpty()) {
        throw SelfCheckError::assertion(QStringLiteral("live result rows must expose their filenames"));
    }
    // The names are copied in the order shown on screen, not taken from fixtureNames, so the steps
    // below hold whichever way the results are sorted.
    const QString firstName = rows[0]->text(QAccessible::Name);
    const QString secondName = rows[1]->text(QAccessible::Name);
    // The raw pointer stays valid because the harness runs its exit actions before it releases the
    // shell it keeps.
    h.onExit([live] {
        live->hide();
        AudioShortcutRouter::shared().stop();
    });
    // A row's element lives while its row is on screen, so the first row is looked up by its name.
    const auto rowNamed = [&](const QString& name) -> QAccessibleInterface* {
        for (QAccessibleInterface* row : liveRows(list)) {
            if (row->text(QAccessible::Name) == name) return row;
        }
        return nullptr;
    };

    h.check(press(rowNamed(firstName)), QStringLiteral("accessibility press must select and load the first real result"));
    h.check(focusView(live, list), QStringLiteral("the real results list must accept keyboard focus"));
    h.key(down, 125);
    h.check(isSelected(list, secondName) && live->focusWidget() == list,
            QStringLiteral("Down in the focused results list must select its next row"));
    // Puts the selection back on the first row, so that Down from the waveform has a next row to
    // move to.
    h.check(press(rowNamed(firstName)), QStringLiteral("the first real result must be selectable again"));

    WaveformView* waveform = firstOf<WaveformView>(content);
    if (!waveform) {
        throw SelfCheckError::assertion(QStringLiteral("could not locate the real player waveform"));
    }
    {
        const QPointF middle(std::max(waveform->width() / 2.0, 2.0), std::max(waveform->height() / 2.0, 2.0));
        QWindow* handle = live->windowHandle();
        if (!handle) {
            throw SelfCheckError::assertion(QStringLiteral("could not create live waveform click events"));
        }
        const QPointF inWindow = waveform->mapTo(live, middle);
        const QPointF global = waveform->mapToGlobal(middle);
        using Sync = QWindowSystemInterface::SynchronousDelivery;
        // The click enters through the platform layer, so Qt finds the widget under the point
        // itself, and anything covering the waveform would take the click. Synchronous delivery
        // means it has been handled when the call returns, so the focus can be checked at once.
        // The first button argument is the state after the event: left held for the press, none
        // for the release.
        QWindowSystemInterface::handleMouseEvent<Sync>(handle, inWindow, global, Qt::LeftButton, Qt::LeftButton,
                                                       QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent<Sync>(handle, inWindow, global, Qt::NoButton, Qt::LeftButton,
                                                       QEvent::MouseButtonRelease);
    }
    h.check(live->focusWidget() == waveform, QStringLiteral("clicking the real waveform must focus it"));
    h.check(isSelected(list, firstName),
            QStringLiteral("the first result must remain selected after its waveform receives focus"));
    h.key(down, 125);
    h.check(isSelected(list, secondName), QStringLiteral("Down from the real waveform must select the next result row (") +
                                              firstName + QStringLiteral(" → ") + secondName + QStringLiteral(")"));
    h.check(live->focusWidget() == waveform,
            QStringLiteral("result navigation from the waveform must preserve waveform focus"));

    // A button's title as it presents itself (drawn buttons carry it as their accessible name).
    QAbstractButton* spot = firstOf<QAbstractButton>(content, [](QAbstractButton* button) {
        QAccessibleInterface* face = accessible(button);
        return face && face->text(QAccessible::Name) == QStringLiteral("Spot");
    });
    if (!spot) {
        throw SelfCheckError::assertion(QStringLiteral("could not locate the real player Spot control"));
    }
    // The player loads the sound Down selected on a worker, and a control cannot take the focus while
    // it is disabled for that load.
    pumpUntil([spot] { return spot->isEnabled(); }, spotReadyMs);
    // If the wait ran out, the button is still disabled and refuses the focus, so the failure
    // appears here.
    h.check(focusView(live, spot), QStringLiteral("the player Spot control must accept keyboard focus"));
    // The waveform step left the second row selected, so Up has a row to go to and the Down after
    // it returns to the second.
    h.key(up, 126);
    h.check(isSelected(list, firstName) && live->focusWidget() == spot,
            QStringLiteral("Up from a player control must select the previous result and preserve control focus"));
    h.key(down, 125);
    h.check(isSelected(list, secondName) && live->focusWidget() == spot,
            QStringLiteral("Down from a player control must select the next result and preserve control focus"));

    // The exit action does the same for a run that throws before it gets here.
    live->hide();
    router.stop();
}

}  // namespace lumeret::AudioShortcutUIProbe
