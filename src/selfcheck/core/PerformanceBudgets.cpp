/*
 * Times catalogue searches, a cancelled count, live typing and the opening of an audio file, and
 * fails when one is slower than its limit. Every measurement ends in enforce, which multiplies the
 * limit by the factor from the environment and then prints a line or throws. The search timings
 * share one in-memory catalogue that must be filled and indexed before the first sample.
 * Repeatable operations are judged by a median of seven, while the cancelled count and the typing
 * burst are measured once.
 */
#include "selfcheck/core/PerformanceBudgets.h"

#include "catalogue/search/ContinuousResultsModel.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/LibraryStore.h"
#include "catalogue/store/SearchReader.h"
#include "platform/CancellationError.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFileWriter.h"
#include "selfcheck/core/CatalogueRows.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/MainLoop.h"
#include "selfcheck/kit/NumberText.h"
#include "selfcheck/kit/ConsoleLines.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/kit/Timing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <locale.h>
#include <vector>

namespace lumeret::PerformanceBudgets {

namespace {

// All four limits are in milliseconds, before scaling.
constexpr double firstWindowBudget = 250;
constexpr double cancelledCountBudget = 100;
constexpr double typingBurstBudget = 250;
constexpr double audioOpenBudgetMs = 100;

// Seven timings, sorted; the fourth. `before` runs ahead of each, untimed. What the body returns is
// released after its timing ends.
template <typename Body>
double medianOfSeven(const Body& body, const std::function<void()>& before = {}) {
    std::array<double, 7> timings {};
    for (double& timing : timings) {
        if (before) before();
        const quint64 start = uptime();
        // The body has to return a value, because the result is held in a variable until the clock
        // has been read.
        const auto result = body();
        timing = milliseconds(start, uptime());
    }
    // With seven sorted values, up to three slow outliers cannot move the middle one: a single 900
    // ms stall among samples near 40 ms leaves the median near 40.
    std::sort(timings.begin(), timings.end());
    return timings[3];
}

SearchQuery textQuery(const QString& text) {
    SearchQuery query;
    query.text = text;
    return query;
}

// Each sample is the wait of a user's first search for the text: the result the index remembered from
// the sample before is forgotten first.
void firstWindow(SearchReader& search, const QString& text) {
    const SearchQuery query = textQuery(text);
    // An untimed first search, so one-time costs that forgetting the remembered results does not
    // bring back stay out of the samples.
    search.results(query, 0, 200);
    const double median = medianOfSeven([&] { return search.results(query, 0, 200); },
                                        [&] { search.forgetRememberedResults(); });
    // The label gives the length of the text, not the text itself: "rain" is reported as 4 chars
    // and "door ambience" as 13.
    enforce(QStringLiteral("search first window (\"%1 chars\")").arg(text.size()), median, firstWindowBudget);
}

// The callback asks to stop the first time it is consulted, so the time covers starting the count,
// noticing the request and unwinding to this function.
void cancelledCount(SearchReader& search) {
    const quint64 start = uptime();
    bool interrupted = false;
    try {
        search.resultCount(textQuery(QStringLiteral("ambience")), [] { return true; });
    } catch (const CancellationError&) {
        // Just the cancellation type sets the flag. A normal return or a different exception
        // leaves it false, and the check below reports that.
        interrupted = true;
    } catch (...) {
    }
    const quint64 end = uptime();
    expect(interrupted, QStringLiteral("a cancelled exact count is interrupted instead of completing"));
    enforce(QStringLiteral("cancelled count release"), milliseconds(start, end), cancelledCountBudget);
}

// Simulates four quick key presses and measures from the last one to the first rows delivered for
// it.
void typingBurst(Database& database) {
    struct Preview {
        quint64 time = 0;
        bool waiting = true;
    };
    // Declared before the model so that it is destroyed after it; the model's callback holds a
    // reference to this object.
    Preview preview;
    ContinuousResultsModel model(database);
    model.onPreview = [&preview](qint64) {
        preview.time = uptime();
        preview.waiting = false;
    };
    quint64 lastKey = 0;
    for (const char* text : {"a", "am", "amb", "ambi"}) {
        lastKey = uptime();
        // Forgets rows that arrived for an earlier key. Without the reset, a preview for "amb"
        // could end the wait for "ambi" with a time before the last key.
        preview = Preview {};
        model.update(textQuery(QString::fromLatin1(text)), true);
        runMainLoop(0.015);
    }
    // Bounds the wait, so a model that never delivers leads to a failed check instead of a hang.
    const quint64 giveUp = uptime() + 5'000'000'000ull;
    while (preview.waiting && uptime() < giveUp) {
        runMainLoop(0.002);
    }
    expect(!preview.waiting, QStringLiteral("typing burst delivered first rows"));
    // The end time was taken inside the callback, so the polling step of the wait loop is not
    // added to the result.
    enforce(QStringLiteral("typing burst: last key to first rows"), milliseconds(lastKey, preview.time),
            typingBurstBudget);
}

// Makes 20,000 rows whose text contains "ambience", with eight words taking turns, so each word
// occurs in 2,500 of them. Row 10 gets word 10 % 8 = 2 and becomes "door-10.wav" with the text
// "door ambience 10".
std::vector<IndexedAudioFile> budgetRows(qint64 libraryID) {
    static const std::array<QString, 8> words {
        QStringLiteral("rain"),  QStringLiteral("wind"), QStringLiteral("door"),  QStringLiteral("car"),
        QStringLiteral("metal"), QStringLiteral("wood"), QStringLiteral("crowd"), QStringLiteral("birds"),
    };
    std::vector<IndexedAudioFile> rows;
    rows.reserve(20000);
    for (int i = 0; i < 20000; ++i) {
        const QString& word = words[size_t(i % 8)];
        const QString number = QString::number(i);
        rows.push_back(SelfCheck::catalogueRow(libraryID, QStringLiteral("/tmp/lumeret-budget"),
                                               word + QLatin1Char('-') + number + QStringLiteral(".wav"), 100, 1.5, 2,
                                               word + QStringLiteral(" ambience ") + number));
    }
    return rows;
}

}  // namespace

// Accepts text that strtod reads to its end, and falls back to 1 for the rejected forms: "2.5"
// gives 2.5, while "2.5x", " 2" and "0x10" give 1.
double scaleFrom(const std::optional<QByteArray>& text) {
    if (!text || text->isEmpty()) {
        return 1;
    }
    const QByteArray& value = *text;
    const char first = value.front();
    // strtod skips leading white space by itself, so " 2" would otherwise pass the end test below.
    if (first == '\0' || first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' ||
        first == '\r') {
        return 1;
    }
    // A decimal number only: strtod would also take hexadecimal.
    const qsizetype sign = (first == '+' || first == '-') ? 1 : 0;
    // The size test comes first and keeps both index reads inside the text; a lone "0" skips this
    // branch and is read as zero.
    if (value.size() > sign + 1 && value[sign] == '0' && (value[sign + 1] == 'x' || value[sign + 1] == 'X')) {
        return 1;
    }
    // The C locale, whatever the process's: "2.5" is two and a half everywhere. Out of range reads as
    // infinity (or zero), as a number too large is still a number.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    const double scale = strtod_l(value.constData(), &end, cLocale);
    // A partly read text is refused: "2,5" stops at the comma, one byte in out of three. A zero
    // byte in the middle stops it early too.
    if (end != value.constData() + value.size()) {
        return 1;
    }
    return scale;
}

double scale() {
    if (!qEnvironmentVariableIsSet("LUMERET_BUDGET_SCALE")) {
        return scaleFrom(std::nullopt);
    }
    return scaleFrom(qgetenv("LUMERET_BUDGET_SCALE"));
}

QString enforce(const QString& name, double measuredMs, double budgetMs) {
    // Read once per call, so the comparison and the message use the same factor. A limit of 250
    // with a factor of 2 allows 500.
    const double effective = budgetMs * scale();
    // Written as a negation because comparisons with NaN are false: a NaN on either side ends in
    // the throw, where a plain "measured > effective" would let it through.
    if (!(effective >= measuredMs)) {
        throw SelfCheckError::assertion(QStringLiteral("PERFORMANCE BUDGET EXCEEDED: ") + name +
                                        QStringLiteral(" took ") + fixed(measuredMs, 1) +
                                        QStringLiteral(" ms, budget ") + fixed(effective, 0) + QStringLiteral(" ms"));
    }
    const QString line = QStringLiteral("budget ok: ") + name + QLatin1Char(' ') + fixed(measuredMs, 1) +
                         QStringLiteral(" ms <= ") + fixed(effective, 0) + QStringLiteral(" ms");
    printLine(line);
    return line;
}

void searchBudgets() {
    Database database(QStringLiteral(":memory:"));
    // The library has to exist first, since its ID goes into every row.
    const qint64 library =
        LibraryStore(database).addLibrary(QStringLiteral("Budget"), QStringLiteral("/tmp/lumeret-budget"), {}).id;
    SelfCheck::scanRows(database, library, budgetRows(library));

    SearchReader search(database);
    // Loaded ahead, as the application loads it at launch: the samples time searches, not the load.
    search.loadIndex();
    firstWindow(search, QStringLiteral("rain"));
    firstWindow(search, QStringLiteral("door ambience"));
    cancelledCount(search);
    // Takes the database rather than the search reader, because the model under test does its own
    // searching.
    typingBurst(database);
}

void audioOpenBudget() {
    const TemporaryFolder folder(QStringLiteral("lumeret-budget-"));
    const std::filesystem::path file = folder.filePath(QStringLiteral("budget.wav")).toStdString();

    // One second at 48 kHz; with two channels of three bytes that is 288,000 bytes of samples.
    constexpr int64_t frames = 48000;
    std::vector<float> silence(size_t(frames), 0.0f);
    // Samples are passed as one pointer per channel, and both may point to the same silent buffer.
    const float* channels[] = {silence.data(), silence.data()};
    AudioFileWriter::Settings settings;
    settings.sampleRate = 48000;
    settings.channels = 2;
    settings.format = AudioFileWriter::SampleFormat::int24;
    AudioFileWriter writer(file, settings);
    writer.write(channels, frames);
    // Closed before the first open, so the reader meets a finished file.
    writer.close();

    { const AudioFile warm(file); }
    // The file has already been opened once by now, which keeps first-access costs out of the
    // samples. Returning the object leaves its destruction untimed.
    const double median = medianOfSeven([&] { return AudioFile(file); });
    enforce(QStringLiteral("audio file open"), median, audioOpenBudgetMs);
}

}  // namespace lumeret::PerformanceBudgets
