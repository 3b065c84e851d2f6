#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumeret {

// Typed user preferences (the design's user defaults). Values are bool, qint64, double, QString,
// QByteArray, QDateTime (UTC), QVariantList and QVariantMap. Reads look in order at the volatile
// overlay, the stored values and the registered defaults. Thread-safe.
class Preferences {
public:
    // Far above what the application stores; a larger file is treated as corrupt.
    static constexpr qint64 maximumFileBytes = 8 * 1024 * 1024;

    // The process's preferences, stored in standardFilePath(RuntimeProfile::dataRoot()), or the
    // preferences a StandardOverride stands in while it lives.
    static Preferences& standard();
    // ~/.config/Lumeret/preferences.json (the XDG configuration folder); under a test data root
    // "<root>/Preferences/preferences.json", so a test profile never reads or moves aside the user's file.
    static QString standardFilePath(const std::optional<QString>& testDataRoot);

    // While it lives, standard() answers `replacement` (a check's isolated suite), so production code a
    // check drives reads and writes there and never the user's file. Main thread; not nested.
    class StandardOverride {
    public:
        explicit StandardOverride(Preferences& replacement);
        ~StandardOverride();
        StandardOverride(const StandardOverride&) = delete;
        StandardOverride& operator=(const StandardOverride&) = delete;
    };

    // Reads filePath now (an empty path keeps everything in memory). A file that is not a JSON object,
    // or is larger than maximumFileBytes, is moved aside to "<file>.corrupt-<yyyyMMdd-HHmmss>" and the run continues on defaults; a file
    // that can be neither read nor moved aside is never overwritten during this run.
    explicit Preferences(QString filePath);
    ~Preferences();

    // The value with its stored type, or nullopt when no layer holds the key.
    std::optional<QVariant> object(const QString& key) const;
    // Convenience reads with the platform's rules: a missing key, or a value of another type, gives
    // false / 0 / 0.0 / nullopt. Integers and doubles read across each other; bools do not.
    bool boolValue(const QString& key) const;
    qint64 integer(const QString& key) const;
    double doubleValue(const QString& key) const;
    std::optional<QString> string(const QString& key) const;

    // Stores a value (or removes the key): reads see it at once, and the file is rewritten whole and
    // atomically on a thread of these preferences, a burst of changes in one write. Observers of that
    // key are told afterwards, outside any lock, on the calling thread, when the value seen by object()
    // changed. An invalid QVariant removes the key; a value of another type throws
    // std::invalid_argument and changes nothing. A failed write keeps the value for this run and
    // logs a warning, as the platform's defaults do; the next change or flush writes it again.
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Waits until the file holds every value set before the call, synced to the disk (the end of
    // the run, or a caller that reads the file). True when it does; false when the last write failed
    // or the file is never written in this run. Destroying the preferences flushes them too.
    bool flush();

    // Defaults apply only where nothing is stored; they are never written to disk.
    void registerDefaults(const QVariantMap& defaults);
    // A layer above the stored values that is never written (test profiles).
    void setVolatileValue(const QString& key, const QVariant& value);
    // What the volatile layer alone holds for the key, so a check can put it back as it found it.
    std::optional<QVariant> volatileValue(const QString& key) const;
    void clearVolatileValues();

    using Observer = std::function<void(const QString& key)>;
    // Returns a token; observing stops when removeObserver(token) is called.
    int addObserver(const QString& key, Observer observer);
    void removeObserver(int token);

    QString filePath() const;
    // Where the file that could not be read as preferences was moved when these preferences were made;
    // nullopt when nothing was moved.
    std::optional<QString> movedAsideTo() const;

    // The stored form of one value, also used by other JSON files that carry typed values. Plain JSON
    // for bools, integers, doubles (always written with a fraction or exponent), strings, arrays and
    // objects; {"$bytes": base64} and {"$date": ISO-8601 UTC with milliseconds} for bytes and dates; an
    // object with a key starting with "$" is wrapped as {"$dictionary": {...}} so it never reads back
    // as a tag. encodeValue throws std::invalid_argument for a type or value it cannot store.
    static nlohmann::json encodeValue(const QVariant& value);
    static QVariant decodeValue(const nlohmann::json& value);
    // A JSON text whose top level is an object, decoded member by member; nullopt for anything else.
    static std::optional<QVariantMap> decodeDictionary(const QByteArray& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumeret
