// The in-memory search index: texts, per-row fields and sort orders, a journal of changed rows, and
// the evaluation of a query into a set of rows walked in its order.
#include "catalogue/store/internal/SearchIndex.h"

#include "catalogue/search/internal/ExactMatch.h"
#include "catalogue/store/Database.h"
#include "catalogue/store/SearchSQL.h"
#include "platform/CancellationError.h"
#include "platform/WorkerPool.h"

#include <sqlite3.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumeret {

namespace {

// Work a test sets running at one point of every catalogue of the process.
class ProcessHook {
public:
    void set(std::function<void()> hook) {
        std::lock_guard guard(lock_);
        hook_ = std::move(hook);
    }
    void run() {
        std::function<void()> hook;
        {
            std::lock_guard guard(lock_);
            hook = hook_;
        }
        if (hook) hook();
    }

private:
    std::mutex lock_;
    std::function<void()> hook_;
};

ProcessHook evaluationHook;
ProcessHook loadBlockHook;

using Bits = std::vector<std::uint64_t>;

constexpr std::uint32_t noOwner = 0xFFFFFFFFu;
constexpr std::size_t blockSize = 4096;  // positions of an order per counted block
// Below this share of the rows a clause is checked row by row instead of by a scan of all texts.
constexpr std::size_t rowByRowDivisor = 8;
// A result up to this size is put in order by the statement's own ORDER BY over its ids.
constexpr std::size_t sortByStatementLimit = 20000;
// Cached sort orders besides the file-name order.
constexpr std::size_t cachedOrderLimit = 3;
constexpr std::size_t scanChunks = 64;
// A first window of plain words walks the file-name order checking rows, up to this many rows, before
// it gives way to a scan of every text; frequent words fill their window long before.
constexpr std::size_t walkLimit = 2000;
constexpr qint64 walkWindowLimit = 1000;
// Rows a load reads at most in one block on the database queue, and the time after which a block
// stops early, so searches answer between its blocks.
constexpr qint64 loadChunkRows = 16384;
constexpr auto loadBlockTime = std::chrono::milliseconds(8);

constexpr const char* rowColumns =
    "SELECT a.id,a.file_size > 0,a.library_id,a.filename,a.description,a.scene,a.take,a.channel_names,"
    "a.metadata_search,a.path,a.extension FROM audio_files a JOIN libraries l ON l.id=a.library_id";
constexpr int firstTextColumn = 3;
constexpr int textColumnCount = 8;
constexpr int channelColumn = 7;
constexpr int extensionColumn = 10;

// Every column a search reads or sorts by, except the scan mark.
constexpr const char* journalStatements = R"sql(
CREATE TEMP TRIGGER IF NOT EXISTS lumeret_search_ai AFTER INSERT ON main.audio_files
BEGIN SELECT lumeret_search_changed(new.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS lumeret_search_ad AFTER DELETE ON main.audio_files
BEGIN SELECT lumeret_search_changed(old.id); END;
CREATE TEMP TRIGGER IF NOT EXISTS lumeret_search_au AFTER UPDATE ON main.audio_files
WHEN old.id IS NOT new.id OR old.library_id IS NOT new.library_id OR old.path IS NOT new.path
    OR old.filename IS NOT new.filename OR old.extension IS NOT new.extension OR old.file_size IS NOT new.file_size
    OR old.modified_at IS NOT new.modified_at OR old.duration IS NOT new.duration
    OR old.sample_rate IS NOT new.sample_rate OR old.bit_depth IS NOT new.bit_depth OR old.channels IS NOT new.channels
    OR old.description IS NOT new.description OR old.scene IS NOT new.scene OR old.take IS NOT new.take
    OR old.metadata_json IS NOT new.metadata_json OR old.metadata_search IS NOT new.metadata_search
    OR old.channel_names IS NOT new.channel_names
BEGIN SELECT lumeret_search_changed(old.id); SELECT lumeret_search_changed(new.id); END;
)sql";

std::size_t wordsFor(std::size_t bits) { return (bits + 63) / 64; }
bool test(const Bits& bits, std::size_t i) { return (bits[i >> 6] >> (i & 63)) & 1u; }
void set(Bits& bits, std::size_t i) { bits[i >> 6] |= std::uint64_t{1} << (i & 63); }
void setShared(Bits& bits, std::size_t i) {
    std::atomic_ref<std::uint64_t>(bits[i >> 6]).fetch_or(std::uint64_t{1} << (i & 63), std::memory_order_relaxed);
}
std::size_t population(const Bits& bits) {
    std::size_t n = 0;
    for (std::uint64_t w : bits) {
        n += static_cast<std::size_t>(std::popcount(w));
    }
    return n;
}

// Lowers ASCII letters from `from` on; true when a byte outside ASCII was passed.
bool lowerAscii(std::string& text, std::size_t from) {
    unsigned char seen = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        seen |= c;
        if (c >= 'A' && c <= 'Z') {
            text[i] = static_cast<char>(c | 0x20);
        }
    }
    return (seen & 0x80) != 0;
}

// LIKE reads text as SQLite decodes UTF-8: a lead byte takes every continuation byte after it, a
// stray continuation byte stands for its own value, and overlong forms, surrogates, U+FFFE and U+FFFF
// read as U+FFFD. Written back in one canonical form (up to seven bytes for the widest values, every
// form starting with a byte no other form continues with), two texts contain one another as bytes
// exactly when LIKE finds the one in the other. Valid UTF-8 without U+FFFE and U+FFFF is its own form.
constexpr unsigned char leadValue[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

std::uint32_t likeCharacter(std::string_view text, std::size_t& i) {
    std::uint32_t c = static_cast<unsigned char>(text[i++]);
    if (c >= 0xC0) {
        c = leadValue[c - 0xC0];
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            c = (c << 6) + (static_cast<unsigned char>(text[i++]) & 0x3F);
        }
        if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) {
            c = 0xFFFD;
        }
    }
    return c;
}

void appendLikeCharacter(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    int tail = 1;
    unsigned lead = 0xC0;
    for (std::uint32_t limit = 0x800; tail < 6 && c >= limit; limit <<= 5) {
        ++tail;
        lead = (lead >> 1) | 0x80;
    }
    out += static_cast<char>(lead | (tail < 6 ? c >> (6 * tail) : 0));
    for (int k = tail - 1; k >= 0; --k) {
        out += static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
    }
}

// The text's canonical form when it differs from the text.
std::optional<std::string> likeForm(std::string_view text) {
    std::string form;
    std::size_t done = 0;  // bytes of text already accounted for in form
    std::size_t i = 0;
    std::string one;
    while (i < text.size()) {
        const std::size_t start = i;
        const std::uint32_t c = likeCharacter(text, i);
        if (c < 0x80) {
            continue;
        }
        one.clear();
        appendLikeCharacter(one, c);
        if (text.substr(start, i - start) != one) {
            form.append(text.substr(done, start - done));
            form += one;
            done = i;
        }
    }
    if (done == 0) {
        return std::nullopt;
    }
    form.append(text.substr(done));
    return form;
}

// A searched word as the index compares it: lowered, in its canonical form.
std::string likeWord(const QString& word) {
    std::string bytes = word.toStdString();
    lowerAscii(bytes, 0);
    if (std::optional<std::string> form = likeForm(bytes)) {
        return std::move(*form);
    }
    return bytes;
}

// A column as LIKE reads it: up to the first NUL.
std::string_view columnText(sqlite3_stmt* statement, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return bytes ? std::string_view(bytes, std::strlen(bytes)) : std::string_view();
}

// The first place at or after `from` where the needle starts and ends before `end`, or `end`.
std::size_t find(const char* data, std::size_t from, std::size_t end, std::string_view needle) {
    const std::size_t m = needle.size();
    if (m == 0) {
        return from;
    }
    if (from >= end || end - from < m) {
        return end;
    }
    if (m == 1) {
        const void* at = std::memchr(data + from, needle[0], end - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - data) : end;
    }
#if defined(__SSE2__)
    if (end - from >= m + 15) {
        // Blocks of 16 starts where both the first and the last byte agree, then the bytes between; the
        // last block is moved back to end at the text's end (starts it shares were already refused).
        const __m128i first = _mm_set1_epi8(needle[0]);
        const __m128i last = _mm_set1_epi8(needle[m - 1]);
        const std::size_t lastBlock = end - m - 15;
        for (std::size_t i = from;; i = std::min(i + 16, lastBlock)) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + m - 1));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask != 0) {
                const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
                if (std::memcmp(data + i + bit + 1, needle.data() + 1, m - 2) == 0) {
                    return i + bit;
                }
                mask &= mask - 1;
            }
            if (i == lastBlock) {
                return end;
            }
        }
    }
#endif
    for (std::size_t i = from; i + m <= end; ++i) {
        if (data[i] == needle[0] && std::memcmp(data + i + 1, needle.data() + 1, m - 1) == 0) {
            return i;
        }
    }
    return end;
}

// The words of an alternative that another word of it does not already cover: a text holding
// "ambience" holds "amb", so a clause of both needs only "amb".
std::vector<std::string> withoutContainingWords(std::vector<std::string> words) {
    std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    std::vector<std::string> kept;
    for (std::string& word : words) {
        if (std::none_of(kept.begin(), kept.end(), [&](const std::string& shorter) { return word.find(shorter) != std::string::npos; })) {
            kept.push_back(std::move(word));
        }
    }
    return kept;
}

// An array of plain values in memory of its own, asked for in huge pages where the system gives
// them: filling a fresh array of tens of megabytes page by page costs more than sorting it.
template <typename T>
class LargeArray {
public:
    explicit LargeArray(std::size_t count) : bytes_(std::max<std::size_t>(1, count * sizeof(T))) {
        void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::bad_alloc();
        }
        madvise(memory, bytes_, MADV_HUGEPAGE);
        data_ = static_cast<T*>(memory);
    }
    ~LargeArray() {
        if (data_) {
            munmap(data_, bytes_);
        }
    }
    LargeArray(LargeArray&& other) noexcept : data_(std::exchange(other.data_, nullptr)), bytes_(other.bytes_) {}
    LargeArray& operator=(LargeArray&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(bytes_, other.bytes_);
        return *this;
    }
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;
    T* data() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t bytes_ = 0;
};

class CancelCheck {
public:
    explicit CancelCheck(const std::function<bool()>& isCancelled) : isCancelled_(isCancelled) {}
    void operator()() const {
        if (isCancelled_ && isCancelled_()) {
            throw CancellationError();
        }
    }
    const std::function<bool()>& closure() const { return isCancelled_; }

private:
    const std::function<bool()>& isCancelled_;
};

// Runs body(0) ... body(chunks - 1) on the shared workers; a cancellation seen between chunks ends
// the rest and is thrown here.
void inParallel(std::size_t chunks, const CancelCheck& cancel, const std::function<void(std::size_t)>& body) {
    std::atomic<bool> stopped{false};
    WorkerPool::shared().parallelFor(chunks, [&](std::size_t chunk) {
        if (stopped.load(std::memory_order_relaxed)) {
            return;
        }
        if (cancel.closure() && cancel.closure()()) {
            stopped = true;
            return;
        }
        body(chunk);
    });
    if (stopped) {
        throw CancellationError();
    }
}

int cancelProgress(void* context) { return (*static_cast<const std::function<bool()>*>(context))() ? 1 : 0; }

// Runs a statement that yields ids, interruptible through isCancelled.
void eachID(Database& database, const SearchSQL::Built& built, const CancelCheck& cancel,
            const std::function<void(qint64)>& each) {
    Statement statement = database.prepare(built.sql);
    for (qsizetype i = 0; i < built.bindings.size(); ++i) {
        statement.bindText(static_cast<int>(i + 1), built.bindings[i]);
    }
    const bool watched = static_cast<bool>(cancel.closure());
    if (watched) {
        sqlite3_progress_handler(database.handle(), 2000, cancelProgress,
                                 const_cast<std::function<bool()>*>(&cancel.closure()));
    }
    int result = statement.step();
    while (result == SQLITE_ROW) {
        each(statement.int64(0));
        result = statement.step();
    }
    if (watched) {
        sqlite3_progress_handler(database.handle(), 0, nullptr, nullptr);
    }
    if (result == SQLITE_INTERRUPT && watched) {
        throw CancellationError();
    }
    database.checkDone(result);
}

struct Library {
    qint64 id = 0;
    std::string name;     // as stored, for exact phrases
    std::string lowered;  // for plain words, in its canonical form
    friend bool operator==(const Library&, const Library&) = default;
};

// Distinct short texts (channel names, extensions) kept once each, for exact phrases.
struct Distinct {
    std::vector<std::string> texts{std::string()};
    std::unordered_map<std::string, std::uint32_t> index{{std::string(), 0u}};
    std::uint32_t recent = 0;
    std::uint32_t of(std::string_view text) {
        // Most rows repeat the row before (no channel names, the same extension).
        if (text == texts[recent]) {
            return recent;
        }
        const auto [at, added] = index.try_emplace(std::string(text), static_cast<std::uint32_t>(texts.size()));
        if (added) {
            texts.emplace_back(text);
        }
        recent = at->second;
        return recent;
    }
    std::vector<bool> matching(std::string_view phrase) const {
        std::vector<bool> result(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            result[i] = exactPhraseMatchesUtf8(texts[i], phrase);
        }
        return result;
    }
    std::size_t bytes() const {
        std::size_t n = 0;
        for (const std::string& t : texts) {
            n += t.capacity() * 2 + 64;
        }
        return n;
    }
};

// Ids of rows this connection changed since the index last read them.
struct Journal {
    std::vector<qint64> ids;
    bool lost = false;  // an id that was not a number: read everything again
};

using Order = std::shared_ptr<const std::vector<std::uint32_t>>;

struct Result {
    SearchQuery query;
    qint64 generation = -1;
    qint64 changes = -1;
    Bits rows;
    Order order;                    // positions in the query's order; all rows, or exactly the result
    bool orderIsResult = false;     // the order holds exactly the result's rows
    std::vector<std::uint32_t> ranks;  // result rows before each block of the order
    std::size_t total = 0;
};

}  // namespace

struct SearchIndex::Impl {
    bool built = false;
    qint64 dataVersion = -1;
    qint64 generation = 0;
    Journal journal;

    std::string text;
    std::vector<std::uint32_t> sliceStart;  // buffer order
    std::vector<std::uint32_t> sliceOwner;  // position, or noOwner once replaced
    std::vector<qint64> ids;                // position to id, ascending
    std::vector<std::uint32_t> sliceOf;
    std::vector<std::uint32_t> libraryOf;
    std::vector<std::uint32_t> channelsOf;
    std::vector<std::uint32_t> extensionOf;
    Bits live;   // the row exists
    Bits sized;  // its file size is above zero
    Bits odd;    // its texts are read from likeTexts
    std::unordered_map<std::uint32_t, std::string> likeTexts;  // by position
    std::vector<Library> libraries;
    Distinct channels;
    Distinct extensions;
    std::map<std::string, Order> orders;  // by order key; "filename" always once built
    std::vector<std::string> orderUse;   // least recently used first
    std::unique_ptr<Result> last;

    std::size_t size() const { return ids.size(); }

    std::uint32_t libraryIndex(qint64 id) const {
        for (std::size_t i = 0; i < libraries.size(); ++i) {
            if (libraries[i].id == id) {
                return static_cast<std::uint32_t>(i);
            }
        }
        return noOwner;
    }

    std::vector<Library> readLibraries(Database& database) const {
        std::vector<Library> result;
        Statement statement = database.prepare("SELECT id,name FROM libraries ORDER BY id;");
        int step = SQLITE_ROW;
        while ((step = statement.step()) == SQLITE_ROW) {
            Library library;
            library.id = statement.int64(0);
            library.name = std::string(columnText(statement.get(), 1));
            library.lowered = library.name;
            lowerAscii(library.lowered, 0);
            if (std::optional<std::string> form = likeForm(library.lowered)) {
                library.lowered = std::move(*form);
            }
            result.push_back(std::move(library));
        }
        database.checkDone(step);
        return result;
    }

    std::size_t position(qint64 id) const {
        const auto at = std::lower_bound(ids.begin(), ids.end(), id);
        return at != ids.end() && *at == id ? static_cast<std::size_t>(at - ids.begin()) : noOwner;
    }

    // Appends the row's texts as one slice owned by `owner`; notes the row's canonical texts when
    // they differ from the slice.
    std::uint32_t appendSlice(sqlite3_stmt* statement, std::uint32_t owner) {
        const std::size_t start = text.size();
        for (int c = 0; c < textColumnCount; ++c) {
            const int type = sqlite3_column_type(statement, firstTextColumn + c);
            const std::string_view value = columnText(statement, firstTextColumn + c);
            // The name order is put together here only while every name is text without NULs, where
            // the collation's comparison is a byte comparison of the lowered names.
            if (c == 0 && (type != SQLITE_TEXT ||
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, firstTextColumn)) != value.size())) {
                namesSortHere = false;
            }
            // SQLite may be built so that LIKE never matches a blob: such a value holds no words.
            if (likeMatchesBlobs || type != SQLITE_BLOB) {
                text += value;
            }
            text += '\0';
        }
        std::optional<std::string> form;
        if (lowerAscii(text, start)) {
            form = likeForm(std::string_view(text).substr(start));
        }
        setLikeText(owner, std::move(form));
        sliceStart.push_back(static_cast<std::uint32_t>(start));
        sliceOwner.push_back(owner);
        return static_cast<std::uint32_t>(sliceStart.size() - 1);
    }

    // The canonical texts of a row whose slice holds text LIKE reads otherwise than as bytes: the
    // slice stays as stored (the name order compares its bytes), searches read these instead.
    void setLikeText(std::size_t p, std::optional<std::string> form) {
        if (form) {
            set(odd, p);
            likeTexts[static_cast<std::uint32_t>(p)] = std::move(*form);
        } else if (test(odd, p)) {
            odd[p >> 6] &= ~(std::uint64_t{1} << (p & 63));
            likeTexts.erase(static_cast<std::uint32_t>(p));
        }
    }

    void setRow(std::size_t p, sqlite3_stmt* statement) {
        sliceOf[p] = appendSlice(statement, static_cast<std::uint32_t>(p));
        libraryOf[p] = libraryIndex(sqlite3_column_int64(statement, 2));
        channelsOf[p] = channels.of(columnText(statement, channelColumn));
        extensionOf[p] = extensions.of(columnText(statement, extensionColumn));
        set(live, p);
        if (sqlite3_column_int64(statement, 1) != 0) {
            set(sized, p);
        } else {
            sized[p >> 6] &= ~(std::uint64_t{1} << (p & 63));
        }
    }

    void appendRow(sqlite3_stmt* statement) {
        const std::size_t p = ids.size();
        ids.push_back(sqlite3_column_int64(statement, 0));
        sliceOf.push_back(0);
        libraryOf.push_back(0);
        channelsOf.push_back(0);
        extensionOf.push_back(0);
        if (wordsFor(p + 1) > live.size()) {
            live.push_back(0);
            sized.push_back(0);
            odd.push_back(0);
        }
        setRow(p, statement);
    }

    // Applies the journal row by row; false when a rebuild is simpler.
    bool applyJournal(Database& database, std::vector<qint64> changed) {
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        if (changed.size() > size() / 8 + 1000) {
            return false;
        }
        if (inWriteTransaction(database)) {
            uncommitted.insert(uncommitted.end(), changed.begin(), changed.end());
        }
        Statement statement = database.prepare(std::string(rowColumns) + " WHERE a.id=?;");
        for (qint64 id : changed) {
            statement.reset();
            statement.bindInt64(1, id);
            const int result = statement.step();
            const std::size_t p = position(id);
            if (result == SQLITE_ROW) {
                if (p != noOwner) {
                    sliceOwner[sliceOf[p]] = noOwner;
                    setRow(p, statement.get());
                } else if (ids.empty() || id > ids.back()) {
                    appendRow(statement.get());
                } else {
                    return false;  // an id below the last one: positions would leave id order
                }
            } else {
                database.checkDone(result);
                if (p != noOwner) {
                    live[p >> 6] &= ~(std::uint64_t{1} << (p & 63));
                    sliceOwner[sliceOf[p]] = noOwner;
                    setLikeText(p, std::nullopt);
                }
            }
        }
        // Replaced texts stay in the buffer until they outweigh the live ones.
        return text.size() < std::size_t{1} << 31;
    }

    // A load read in chunks of rows in id order; the journal catches rows changed behind it.
    bool loading = false;
    qint64 loadVersion = -1;
    qint64 loadedUpTo = 0;
    std::size_t expectedRows = 0;
    bool namesSortHere = true;
    bool likeMatchesBlobs = true;

    qint64 currentDataVersion(Database& database) const {
        Statement statement = database.prepare("PRAGMA data_version;");
        return statement.step() == SQLITE_ROW ? statement.int64(0) : -1;
    }

    bool isCurrent(Database& database) const {
        return !loading && built && !journal.lost && journal.ids.empty() && orders.count("filename") != 0 &&
               (database.rollbackCount() == rollbacksSeen || (uncommitted.empty() && !readUncommitted)) &&
               currentDataVersion(database) == dataVersion &&
               readLibraries(database) == libraries;
    }

    // Rows read inside a write transaction of this connection (left open across blocks) may be undone:
    // they are kept in mind until no write transaction is open, and read again after a rollback.
    std::vector<qint64> uncommitted;
    bool readUncommitted = false;  // the whole index was read inside one
    qint64 rollbacksSeen = 0;

    static bool inWriteTransaction(Database& database) {
        return sqlite3_txn_state(database.handle(), "main") == SQLITE_TXN_WRITE;
    }

    void settleTransactions(Database& database) {
        if (database.rollbackCount() != rollbacksSeen) {
            rollbacksSeen = database.rollbackCount();
            journal.ids.insert(journal.ids.end(), uncommitted.begin(), uncommitted.end());
            journal.lost = journal.lost || readUncommitted;
        } else if (inWriteTransaction(database)) {
            return;
        }
        uncommitted.clear();
        readUncommitted = false;
    }

    void invalidateResults() {
        ++generation;
        orders.clear();
        orderUse.clear();
        last.reset();
    }

    void clearRows() {
        built = false;
        namesSortHere = true;
        text.clear();
        text.shrink_to_fit();
        sliceStart.clear();
        sliceOwner.clear();
        ids.clear();
        sliceOf.clear();
        libraryOf.clear();
        channelsOf.clear();
        extensionOf.clear();
        live.clear();
        sized.clear();
        odd.clear();
        likeTexts.clear();
        channels = Distinct{};
        extensions = Distinct{};
        invalidateResults();
    }

    // One bounded piece of bringing the index up to date; true while more remains.
    // In the background a step makes way for other work (see catchUp).
    bool loadStep(Database& database, bool background) {
        try {
            settleTransactions(database);
            return loading ? loadChunk(database) : catchUp(database, background);
        } catch (...) {
            // Read everything again next time.
            loading = false;
            built = false;
            invalidateResults();
            throw;
        }
    }

    bool catchUp(Database& database, bool background) {
        const qint64 version = currentDataVersion(database);
        if (built && !journal.lost && version == dataVersion) {
            std::vector<Library> current = readLibraries(database);
            if (current != libraries || !journal.ids.empty()) {
                const bool sameIDs = current.size() == libraries.size() &&
                                     std::equal(current.begin(), current.end(), libraries.begin(),
                                                [](const Library& a, const Library& b) { return a.id == b.id; });
                std::vector<qint64> changed;
                changed.swap(journal.ids);
                libraries = std::move(current);
                invalidateResults();
                built = sameIDs && applyJournal(database, std::move(changed));
                if (built) {
                    return true;  // the order is read in a block of its own
                }
            }
            if (built) {
                if (orders.count("filename") == 0) {
                    // A large catalogue's name order takes a while: it makes way for a search that comes
                    // meanwhile (which the statement answers) and is made again in a later block.
                    const std::function<bool()> searchWaits = [&database, background] {
                        return background && database.queue().hasWaitingWork();
                    };
                    try {
                        cachedOrder(database, SearchQuery{}, "filename", CancelCheck(searchWaits));
                    } catch (const CancellationError&) {
                        return true;
                    }
                }
                return false;
            }
        }
        clearRows();
        journal.ids.clear();
        journal.lost = false;
        uncommitted.clear();
        readUncommitted = inWriteTransaction(database);
        libraries = readLibraries(database);
        loadVersion = version;
        loadedUpTo = std::numeric_limits<qint64>::min();
        loading = true;
        expectedRows = 0;
        {
            Statement statement = database.prepare("SELECT count(*) FROM audio_files;");
            if (statement.step() == SQLITE_ROW) {
                expectedRows = static_cast<std::size_t>(std::max<qint64>(0, statement.int64(0)));
            }
        }
        for (auto* column : {&sliceStart, &sliceOwner, &sliceOf, &libraryOf, &channelsOf, &extensionOf}) {
            column->reserve(expectedRows);
        }
        ids.reserve(expectedRows);
        return true;
    }

    bool loadChunk(Database& database) {
        readUncommitted = readUncommitted || inWriteTransaction(database);
        Statement statement = database.prepare(std::string(rowColumns) + " WHERE a.id>? ORDER BY a.id LIMIT ?;");
        statement.bindInt64(1, loadedUpTo);
        statement.bindInt64(2, loadChunkRows);
        qint64 read = 0;
        int step = SQLITE_ROW;
        // A block also ends at its time budget, so that a search never waits long behind it.
        const auto deadline = std::chrono::steady_clock::now() + loadBlockTime;
        bool cut = false;
        while ((step = statement.step()) == SQLITE_ROW) {
            appendRow(statement.get());
            if (++read % 512 == 0 && std::chrono::steady_clock::now() > deadline) {
                cut = true;
                break;
            }
        }
        if (!cut) {
            database.checkDone(step);
        }
        if (read > 0) {
            // Growing the text buffer by doubling would copy it several times over: after the first block
            // its size per row tells what the rest will need.
            if (loadedUpTo == std::numeric_limits<qint64>::min() && expectedRows > ids.size()) {
                text.reserve(text.size() / ids.size() * expectedRows * 9 / 8);
            }
            loadedUpTo = ids.back();
        }
        if (cut || read == loadChunkRows) {
            return true;
        }
        // Capacity beyond the rows read would be held for as long as the catalogue is open.
        text.shrink_to_fit();
        for (auto* column : {&sliceStart, &sliceOwner, &sliceOf, &libraryOf, &channelsOf, &extensionOf}) {
            column->shrink_to_fit();
        }
        ids.shrink_to_fit();
        loading = false;
        built = true;
        // Another connection's commit during the load shows as a new version: the next step reads again.
        dataVersion = loadVersion;
        invalidateResults();
        return true;
    }

    // Scans every text for the lowered word: the positions whose texts contain it.
    void scanWord(std::string_view word, Bits& out, const CancelCheck& cancel) const {
        const std::size_t slices = sliceStart.size();
        const bool anyOdd = !likeTexts.empty();
        const std::size_t chunks = std::min<std::size_t>(scanChunks, std::max<std::size_t>(1, slices / 4096));
        inParallel(chunks, cancel, [&](std::size_t chunk) {
            const std::size_t firstSlice = slices * chunk / chunks;
            const std::size_t endSlice = slices * (chunk + 1) / chunks;
            if (firstSlice >= endSlice) {
                return;
            }
            const std::size_t endByte = endSlice < slices ? sliceStart[endSlice] : text.size();
            std::size_t at = sliceStart[firstSlice];
            const auto sliceBegin = sliceStart.begin() + static_cast<std::ptrdiff_t>(firstSlice);
            const auto sliceEnd = sliceStart.begin() + static_cast<std::ptrdiff_t>(endSlice);
            auto current = sliceBegin;  // the slice holding `at`
            while (at < endByte) {
                const std::size_t hit = find(text.data(), at, endByte, word);
                if (hit >= endByte) {
                    break;
                }
                // Hits of a common word lie a slice or two on: gallop forward, then bisect.
                std::ptrdiff_t step = 1;
                auto below = current;
                while (sliceEnd - below > step && below[step] <= hit) {
                    below += step;
                    step *= 2;
                }
                const auto next = std::upper_bound(below, std::min(below + step, sliceEnd), static_cast<std::uint32_t>(hit));
                current = next;
                const auto slice = static_cast<std::size_t>(next - sliceStart.begin()) - 1;
                if (const std::uint32_t owner = sliceOwner[slice]; owner != noOwner && !(anyOdd && test(odd, owner))) {
                    setShared(out, owner);
                }
                at = next == sliceEnd ? endByte : *next;
            }
        });
        for (const auto& [p, form] : likeTexts) {
            if (form.find(word) != std::string::npos) {
                set(out, p);
            }
        }
    }

    bool rowContains(std::size_t p, std::string_view word) const {
        if (!likeTexts.empty() && test(odd, p)) {
            return likeTexts.at(static_cast<std::uint32_t>(p)).find(word) != std::string::npos;
        }
        const std::uint32_t slice = sliceOf[p];
        const std::size_t begin = sliceStart[slice];
        const std::size_t end = slice + 1 < sliceStart.size() ? sliceStart[slice + 1] : text.size();
        return find(text.data(), begin, end, word) < end;
    }

    // Checks the rows of `within` not yet in `rows` for the word, in parallel blocks of whole words of
    // the bitmap, so no two blocks write one word.
    void checkRows(std::string_view word, const Bits& within, std::size_t withinCount, Bits& rows,
                   const CancelCheck& cancel) const {
        const std::size_t words = within.size();
        const std::size_t chunks = std::min<std::size_t>(scanChunks, std::max<std::size_t>(1, withinCount / 2048));
        inParallel(chunks, cancel, [&](std::size_t chunk) {
            const std::size_t end = words * (chunk + 1) / chunks;
            for (std::size_t w = words * chunk / chunks; w < end; ++w) {
                std::uint64_t found = 0;
                for (std::uint64_t bits = within[w] & ~rows[w]; bits != 0; bits &= bits - 1) {
                    const auto bit = static_cast<std::size_t>(std::countr_zero(bits));
                    if (rowContains(w * 64 + bit, word)) {
                        found |= std::uint64_t{1} << bit;
                    }
                }
                rows[w] |= found;
            }
        });
    }

    void addIDs(Database& database, const SearchSQL::Built& built, Bits& out, const CancelCheck& cancel) const {
        eachID(database, built, cancel, [&](qint64 id) {
            const std::size_t p = position(id);
            if (p != noOwner) {
                set(out, p);
            }
        });
    }

    // The rows matching one clause (not negated), limited to `within` when that is small.
    Bits clauseRows(Database& database, const SearchTerms::Clause& clause, const Bits& within, std::size_t withinCount,
                    const CancelCheck& cancel) const {
        Bits rows(live.size());
        const bool rowByRow = withinCount < size() / rowByRowDivisor;
        std::vector<bool> libraryMatch(libraries.size());
        bool anyLibrary = false;
        auto addLibraries = [&] {
            if (!anyLibrary) {
                return;
            }
            for (std::size_t p = 0; p < size(); ++p) {
                if (libraryOf[p] != noOwner && libraryMatch[libraryOf[p]] && (!rowByRow || test(within, p))) {
                    set(rows, p);
                }
            }
        };
        if (clause.exact) {
            const QString& phrase = clause.alternatives.constFirst();
            const std::string phraseBytes = phrase.toStdString();
            SearchSQL::Built fts;
            fts.sql = "SELECT rowid FROM audio_fts WHERE audio_fts MATCH ?;";
            fts.bindings.append(SearchSQL::ftsPhrase(phrase));
            addIDs(database, fts, rows, cancel);
            const std::vector<bool> channelMatch = channels.matching(phraseBytes);
            const std::vector<bool> extensionMatch = extensions.matching(phraseBytes);
            for (std::size_t l = 0; l < libraries.size(); ++l) {
                libraryMatch[l] = exactPhraseMatchesUtf8(libraries[l].name, phraseBytes);
                anyLibrary = anyLibrary || libraryMatch[l];
            }
            const bool anyChannel = std::find(channelMatch.begin(), channelMatch.end(), true) != channelMatch.end();
            const bool anyExtension = std::find(extensionMatch.begin(), extensionMatch.end(), true) != extensionMatch.end();
            if (anyChannel || anyExtension) {
                for (std::size_t p = 0; p < size(); ++p) {
                    if (channelMatch[channelsOf[p]] || extensionMatch[extensionOf[p]]) {
                        set(rows, p);
                    }
                }
            }
            addLibraries();
            return rows;
        }
        std::vector<std::string> plainWords;
        for (const QString& word : SearchSQL::clauseWords(clause)) {
            cancel();
            if (word.contains(QLatin1Char('%')) || word.contains(QLatin1Char('_'))) {
                // Wildcards: the statement's own LIKE decides.
                addIDs(database, SearchSQL::plainWordIDs(word), rows, cancel);
            } else {
                plainWords.push_back(likeWord(word));
            }
        }
        for (const std::string& lowered : withoutContainingWords(std::move(plainWords))) {
            cancel();
            for (std::size_t l = 0; l < libraries.size(); ++l) {
                if (!libraryMatch[l] && libraries[l].lowered.find(lowered) != std::string::npos) {
                    libraryMatch[l] = true;
                    anyLibrary = true;
                }
            }
            if (rowByRow) {
                checkRows(lowered, within, withinCount, rows, cancel);
            } else {
                scanWord(lowered, rows, cancel);
            }
        }
        addLibraries();
        return rows;
    }

    Bits evaluateRows(Database& database, const SearchQuery& query, const SearchTerms& terms,
                      const CancelCheck& cancel) const {
        Bits rows(live.size());
        for (std::size_t w = 0; w < rows.size(); ++w) {
            rows[w] = live[w] & sized[w];
        }
        if (!query.libraryIDs.empty()) {
            std::vector<bool> chosen(libraries.size());
            for (std::size_t l = 0; l < libraries.size(); ++l) {
                chosen[l] = query.libraryIDs.count(libraries[l].id) > 0;
            }
            for (std::size_t p = 0; p < size(); ++p) {
                if (libraryOf[p] == noOwner || !chosen[libraryOf[p]]) {
                    rows[p >> 6] &= ~(std::uint64_t{1} << (p & 63));
                }
            }
        }
        auto keepOnly = [&](const Bits& scope) {
            for (std::size_t w = 0; w < rows.size(); ++w) {
                rows[w] &= scope[w];
            }
        };
        if (query.scope == SearchQuery::Scope::favorites) {
            Bits members(live.size());
            if (query.favoriteListID) {
                SearchSQL::Built built;
                built.sql = "SELECT a.id FROM favorite_list_items f JOIN audio_files a ON a.path=f.path WHERE f.list_id=?;";
                built.bindings.append(QString::number(*query.favoriteListID));
                addIDs(database, built, members, cancel);
            }
            keepOnly(members);
        } else if (query.scope == SearchQuery::Scope::recent) {
            Bits recent(live.size());
            SearchSQL::Built built;
            built.sql = "SELECT a.id FROM recents r JOIN audio_files a ON a.path=r.path;";
            addIDs(database, built, recent, cancel);
            keepOnly(recent);
        }
        // Exact phrases first (their rows come from the phrase index), negations last.
        std::vector<const SearchTerms::Clause*> clauses;
        for (const auto& clause : terms.clauses) {
            clauses.push_back(&clause);
        }
        std::stable_sort(clauses.begin(), clauses.end(), [](const auto* a, const auto* b) {
            const int rankA = a->exact ? 0 : a->negated ? 2 : 1;
            const int rankB = b->exact ? 0 : b->negated ? 2 : 1;
            return rankA < rankB;
        });
        for (const SearchTerms::Clause* clause : clauses) {
            cancel();
            const Bits matched = clauseRows(database, *clause, rows, population(rows), cancel);
            for (std::size_t w = 0; w < rows.size(); ++w) {
                rows[w] &= clause->negated ? ~matched[w] : matched[w];
            }
        }
        return rows;
    }

    // The order's key when it can be kept across searches; empty when it depends on state the
    // journal does not follow (use counts, recents).
    static std::string orderKey(const SearchQuery& query) {
        if (query.sortColumn) {
            if (*query.sortColumn == ResultColumn::useCount) {
                return {};
            }
            return query.sortColumn->rawValue().toStdString() + (query.sortAscending ? ":asc" : ":desc");
        }
        if (query.scope == SearchQuery::Scope::recent) {
            return {};
        }
        switch (query.sort) {
        case SearchQuery::Sort::duration: return "duration";
        case SearchQuery::Sort::modified: return "modified";
        case SearchQuery::Sort::relevance:
        case SearchQuery::Sort::filename: break;
        }
        return "filename";
    }

    // Positions in the query's order: of every row, or (with `subset`) of those rows only.
    Order readOrder(Database& database, const SearchQuery& query, const Bits* subset, const CancelCheck& cancel) const {
        SearchSQL::Built built;
        built.sql = "SELECT a.id FROM audio_files a JOIN libraries l ON l.id=a.library_id";
        if (query.sortColumn && *query.sortColumn == ResultColumn::useCount) {
            built.sql += " LEFT JOIN usage_counts u ON u.path=a.path";
        }
        if (!query.sortColumn && query.scope == SearchQuery::Scope::recent) {
            built.sql += " JOIN recents r ON r.path=a.path";
        }
        if (subset) {
            std::string list = "[";
            for (std::size_t w = 0; w < subset->size(); ++w) {
                for (std::uint64_t bits = (*subset)[w]; bits != 0; bits &= bits - 1) {
                    if (list.size() > 1) {
                        list += ',';
                    }
                    list += std::to_string(ids[w * 64 + static_cast<std::size_t>(std::countr_zero(bits))]);
                }
            }
            list += ']';
            built.sql += " WHERE a.id IN (SELECT value FROM json_each(?))";
            built.bindings.append(QString::fromStdString(list));
        }
        built.sql += SearchSQL::orderBy(query);
        auto order = std::make_shared<std::vector<std::uint32_t>>();
        order->reserve(subset ? population(*subset) : size());
        eachID(database, built, cancel, [&](qint64 id) {
            const std::size_t p = position(id);
            if (p != noOwner) {
                order->push_back(static_cast<std::uint32_t>(p));
            }
        });
        return order;
    }

    // The lowered name of the row at position p: the first text of its slice.
    std::string_view lowerName(std::uint32_t p) const {
        const char* begin = text.data() + sliceStart[sliceOf[p]];
        return {begin, std::strlen(begin)};
    }

    // Every live row in name order (lowered names compared bytewise, as the collation does, then
    // ids): filled, sorted in blocks and merged pairwise, each step in parallel.
    Order nameOrder(const CancelCheck& cancel) const {
        // The first eight bytes sit beside each name, so most comparisons read no text.
        struct Named {
            std::uint64_t head;
            std::string_view name;
            std::uint32_t position;
        };
        const std::size_t words = live.size();
        const std::size_t blocks = std::max<std::size_t>(1, std::min<std::size_t>(scanChunks, std::bit_floor(words / 16 + 1)));
        auto wordBound = [&](std::size_t block) { return words * block / blocks; };
        std::vector<std::size_t> starts(blocks + 1);
        for (std::size_t block = 0; block < blocks; ++block) {
            std::size_t count = 0;
            for (std::size_t w = wordBound(block); w < wordBound(block + 1); ++w) {
                count += static_cast<std::size_t>(std::popcount(live[w]));
            }
            starts[block + 1] = starts[block] + count;
        }
        const std::size_t total = starts[blocks];
        LargeArray<Named> named(total);
        LargeArray<Named> spare(total);
        // Positions follow ids, so a tie in the name keeps the smaller position first. A name shorter
        // than eight bytes is padded with zeros, which no name holds, so equal heads mean equal starts.
        const auto before = [](const Named& a, const Named& b) {
            if (a.head != b.head) {
                return a.head < b.head;
            }
            const int compared = a.name.compare(b.name);
            return compared < 0 || (compared == 0 && a.position < b.position);
        };
        inParallel(blocks, cancel, [&](std::size_t block) {
            std::size_t at = starts[block];
            for (std::size_t w = wordBound(block); w < wordBound(block + 1); ++w) {
                for (std::uint64_t bits = live[w]; bits != 0; bits &= bits - 1) {
                    const auto p = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
                    const std::string_view name = lowerName(p);
                    std::uint64_t head = 0;
                    for (std::size_t i = 0; i < 8; ++i) {
                        head = head << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
                    }
                    named[at] = {head, name, p};
                    spare[at++].position = 0;  // the merge buffer's pages, taken here in parallel
                }
            }
            std::sort(named.data() + starts[block], named.data() + starts[block + 1], before);
        });
        // Merges from one buffer into the other, runs doubling each round.
        for (std::size_t width = 1; width < blocks; width *= 2) {
            inParallel(blocks / (width * 2), cancel, [&](std::size_t pair) {
                const std::size_t first = pair * width * 2;
                std::merge(named.data() + starts[first], named.data() + starts[first + width],
                           named.data() + starts[first + width], named.data() + starts[first + width * 2],
                           spare.data() + starts[first], before);
            });
            std::swap(named, spare);
        }
        auto order = std::make_shared<std::vector<std::uint32_t>>();
        order->reserve(total);
        for (std::size_t i = 0; i < total; ++i) {
            order->push_back(named[i].position);
        }
        return order;
    }

    Order cachedOrder(Database& database, const SearchQuery& query, const std::string& key, const CancelCheck& cancel) {
        auto use = std::find(orderUse.begin(), orderUse.end(), key);
        if (use != orderUse.end()) {
            orderUse.erase(use);
        }
        orderUse.push_back(key);
        if (const auto at = orders.find(key); at != orders.end()) {
            return at->second;
        }
        Order order = key == "filename" && namesSortHere ? nameOrder(cancel) : readOrder(database, query, nullptr, cancel);
        orders[key] = order;
        // The file-name order stays; others go least recently used first.
        while (orders.size() > cachedOrderLimit + 1) {
            const auto victim = std::find_if(orderUse.begin(), orderUse.end(), [](const std::string& k) { return k != "filename"; });
            orders.erase(*victim);
            orderUse.erase(victim);
        }
        return order;
    }

    const Result& result(Database& database, const SearchQuery& query, const CancelCheck& cancel) {
        const qint64 changes = sqlite3_total_changes64(database.handle());
        // The text compares exactly: canonically equivalent spellings may search different words.
        if (last && last->generation == generation && last->changes == changes && last->query == query &&
            last->query.text == query.text) {
            return *last;
        }
        last.reset();
        evaluationHook.run();
        auto fresh = std::make_unique<Result>();
        fresh->query = query;
        fresh->generation = generation;
        fresh->changes = changes;
        fresh->rows = evaluateRows(database, query, SearchSQL::terms(query), cancel);
        fresh->total = population(fresh->rows);
        const std::string key = orderKey(query);
        // The file-name order (the usual one) is always kept; another is read whole only for a large result.
        if (key.empty() || (key != "filename" && fresh->total <= sortByStatementLimit && orders.count(key) == 0)) {
            fresh->order = readOrder(database, query, &fresh->rows, cancel);
            fresh->orderIsResult = true;
        } else {
            fresh->order = cachedOrder(database, query, key, cancel);
            const std::vector<std::uint32_t>& order = *fresh->order;
            fresh->ranks.reserve(order.size() / blockSize + 1);
            std::uint32_t seen = 0;
            for (std::size_t i = 0; i < order.size(); ++i) {
                if (i % blockSize == 0) {
                    fresh->ranks.push_back(seen);
                }
                seen += test(fresh->rows, order[i]) ? 1 : 0;
            }
        }
        last = std::move(fresh);
        return *last;
    }

    // The first rows of a query of plain words in the file-name order, found by checking rows in that
    // order; nothing when the query has other clauses or its rows are too rare for the walk.
    std::optional<std::vector<qint64>> walkWindow(Database& database, const SearchQuery& query, qint64 offset,
                                                  qint64 limit) {
        const qint64 start = std::max<qint64>(0, offset);
        if (limit < 0 || start + limit > walkWindowLimit || orderKey(query) != "filename" ||
            query.scope != SearchQuery::Scope::all ||
            (last && last->generation == generation && last->query == query && last->query.text == query.text)) {
            return std::nullopt;
        }
        struct Check {
            std::vector<std::string> words;
            std::vector<bool> libraries;
            bool negated = false;
        };
        std::vector<Check> checks;
        for (const SearchTerms::Clause& clause : SearchSQL::terms(query).clauses) {
            if (clause.exact) {
                return std::nullopt;
            }
            Check check;
            check.negated = clause.negated;
            check.libraries.resize(libraries.size());
            for (const QString& word : SearchSQL::clauseWords(clause)) {
                if (word.contains(QLatin1Char('%')) || word.contains(QLatin1Char('_'))) {
                    return std::nullopt;
                }
                check.words.push_back(likeWord(word));
                for (std::size_t l = 0; l < libraries.size(); ++l) {
                    if (libraries[l].lowered.find(check.words.back()) != std::string::npos) {
                        check.libraries[l] = true;
                    }
                }
            }
            checks.push_back(std::move(check));
        }
        std::vector<bool> chosen(libraries.size(), query.libraryIDs.empty());
        for (std::size_t l = 0; l < libraries.size(); ++l) {
            chosen[l] = chosen[l] || query.libraryIDs.count(libraries[l].id) > 0;
        }
        const std::function<bool()> none;
        const Order held = cachedOrder(database, query, "filename", CancelCheck(none));
        const std::vector<std::uint32_t>& order = *held;
        std::vector<qint64> found;
        qint64 seen = 0;
        const std::size_t visits = std::min(order.size(), walkLimit);
        for (std::size_t i = 0; i < visits; ++i) {
            const std::size_t p = order[i];
            if (!test(live, p) || !test(sized, p) || libraryOf[p] == noOwner || !chosen[libraryOf[p]]) {
                continue;
            }
            const bool matches = std::all_of(checks.begin(), checks.end(), [&](const Check& check) {
                const bool any = check.libraries[libraryOf[p]] ||
                                 std::any_of(check.words.begin(), check.words.end(),
                                             [&](const std::string& word) { return rowContains(p, word); });
                return any != check.negated;
            });
            if (!matches) {
                continue;
            }
            if (seen >= start) {
                found.push_back(ids[p]);
                if (static_cast<qint64>(found.size()) == limit) {
                    return found;
                }
            }
            ++seen;
        }
        // The whole order walked: the window is complete however short it is.
        if (visits == order.size()) {
            return found;
        }
        return std::nullopt;
    }

    std::vector<qint64> window(const Result& result, qint64 offset, qint64 limit) const {
        std::vector<qint64> found;
        const auto total = static_cast<qint64>(result.total);
        const qint64 start = std::max<qint64>(0, offset);
        const qint64 end = limit < 0 ? total : std::min(total, start + std::min(limit, total));
        if (start >= end) {
            return found;
        }
        found.reserve(static_cast<std::size_t>(end - start));
        const std::vector<std::uint32_t>& order = *result.order;
        if (result.orderIsResult) {
            // A row the statement no longer finds has no place in the order.
            const qint64 ordered = std::min(end, static_cast<qint64>(order.size()));
            for (qint64 i = start; i < ordered; ++i) {
                found.push_back(ids[order[static_cast<std::size_t>(i)]]);
            }
            return found;
        }
        // The block holding the start, then a walk from its beginning.
        const auto block = std::upper_bound(result.ranks.begin(), result.ranks.end(), static_cast<std::uint32_t>(start)) - result.ranks.begin() - 1;
        qint64 seen = result.ranks[static_cast<std::size_t>(block)];
        for (std::size_t i = static_cast<std::size_t>(block) * blockSize; i < order.size() && seen < end; ++i) {
            if (test(result.rows, order[i])) {
                if (seen >= start) {
                    found.push_back(ids[order[i]]);
                }
                ++seen;
            }
        }
        return found;
    }
};

namespace {

void searchChanged(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
    auto* journal = static_cast<Journal*>(sqlite3_user_data(context));
    if (argumentCount == 1 && sqlite3_value_type(arguments[0]) == SQLITE_INTEGER) {
        journal->ids.push_back(sqlite3_value_int64(arguments[0]));
    } else {
        journal->lost = true;
    }
    sqlite3_result_null(context);
}

}  // namespace

SearchIndex::SearchIndex() : impl_(std::make_unique<Impl>()) {}
SearchIndex::~SearchIndex() = default;

void SearchIndex::attach(sqlite3* connection) {
    if (sqlite3_create_function_v2(connection, "lumeret_search_changed", 1, SQLITE_UTF8, &impl_->journal, searchChanged,
                                   nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(connection, journalStatements, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw DatabaseError::open(QStringLiteral("Could not install the search journal: ") +
                                  QString::fromUtf8(sqlite3_errmsg(connection)));
    }
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT x'6B' LIKE 'k';", -1, &probe, nullptr) == SQLITE_OK &&
        sqlite3_step(probe) == SQLITE_ROW) {
        impl_->likeMatchesBlobs = sqlite3_column_int(probe, 0) != 0;
    }
    sqlite3_finalize(probe);
}

bool SearchIndex::isCurrent(Database& database) { return impl_->isCurrent(database); }

void SearchIndex::forgetResult() { impl_->last.reset(); }

void SearchIndex::setEvaluationHook(std::function<void()> hook) { evaluationHook.set(std::move(hook)); }

void SearchIndex::setLoadBlockHook(std::function<void()> hook) { loadBlockHook.set(std::move(hook)); }

void SearchIndex::scheduleLoad(Database& database) {
    if (loadScheduled_ || held_ || stopped_) {
        return;
    }
    loadScheduled_ = true;
    // Behind every other block: a search never waits for more than the block that is running.
    database.queue().asyncWhenIdle([this, &database] {
        loadScheduled_ = false;
        loadBlockHook.run();
        if (held_ || stopped_) {
            return;
        }
        if (impl_->loadStep(database, true)) {
            scheduleLoad(database);
        }
    });
}

void SearchIndex::load(Database& database) {
    while (impl_->loadStep(database, false)) {
    }
}

void SearchIndex::holdLoad(Database& database, bool held) {
    held_ = held;
    if (!held) {
        scheduleLoad(database);
    }
}

std::vector<qint64> SearchIndex::window(Database& database, const SearchQuery& query, qint64 offset, qint64 limit) {
    if (limit == 0) {
        return {};  // as LIMIT 0
    }
    load(database);
    if (auto walked = impl_->walkWindow(database, query, offset, limit)) {
        return std::move(*walked);
    }
    const std::function<bool()> none;
    const CancelCheck cancel(none);
    return impl_->window(impl_->result(database, query, cancel), offset, limit);
}

qint64 SearchIndex::count(Database& database, const SearchQuery& query, const std::function<bool()>& isCancelled) {
    load(database);
    const CancelCheck cancel(isCancelled);
    const Result& result = impl_->result(database, query, cancel);
    cancel();
    return static_cast<qint64>(result.total);
}

qint64 SearchIndex::memoryBytes() const {
    const Impl& d = *impl_;
    std::size_t bytes = d.text.capacity() + 4 * (d.sliceStart.capacity() + d.sliceOwner.capacity()) +
                        8 * d.ids.capacity() +
                        4 * (d.sliceOf.capacity() + d.libraryOf.capacity() + d.channelsOf.capacity() +
                             d.extensionOf.capacity()) +
                        8 * (d.live.capacity() + d.sized.capacity() + d.odd.capacity()) + d.channels.bytes() +
                        d.extensions.bytes();
    for (const auto& [p, form] : d.likeTexts) {
        bytes += form.capacity() + 64;
    }
    for (const auto& [key, order] : d.orders) {
        bytes += 4 * order->capacity();
    }
    if (d.last) {
        bytes += 8 * d.last->rows.capacity() + 4 * d.last->ranks.capacity() +
                 (d.last->orderIsResult ? 4 * d.last->order->capacity() : 0);
    }
    return static_cast<qint64>(bytes);
}

qint64 SearchIndex::rowCount() const { return static_cast<qint64>(impl_->size()); }

}  // namespace lumeret
