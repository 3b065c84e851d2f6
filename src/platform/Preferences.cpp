/*
 * Keeps settings in three layers, looked up in the order overlay, stored, defaults, and saves the
 * stored layer alone as a JSON file. A value put into a layer is first passed through the JSON
 * encoding and back, so callers see the decoded types without waiting for a reload. Changes are
 * made under one mutex; observers are collected under it and called after it is released, so they
 * may call back in. Saving happens on a writer thread started by the first change, which flush()
 * and the destructor wait for.
 */
#include "platform/Preferences.h"

#include "platform/FileOps.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "platform/NativeError.h"
#include "platform/RuntimeProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtDebug>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumeret {

namespace {

// An object with one of these as its sole key stands for a value JSON has no type for;
// dictionaryTag marks a plain map whose own keys could be taken for such a tag.
const std::string bytesTag = "$bytes";
const std::string dateTag = "$date";
const std::string dictionaryTag = "$dictionary";

std::string utf8(const QString& text) {
    return text.toStdString();
}

// A map with a key that begins with "$" is put inside a "$dictionary" object. The map {"$bytes":
// "YWJj"} is thus stored as {"$dictionary": {"$bytes": "YWJj"}} and comes back as a map instead of
// the three bytes "abc".
nlohmann::json encodeMap(const QVariantMap& map) {
    nlohmann::json object = nlohmann::json::object();
    bool needsWrapping = false;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        needsWrapping = needsWrapping || it.key().startsWith(QLatin1Char('$'));
        object[utf8(it.key())] = Preferences::encodeValue(it.value());
    }
    if (needsWrapping) {
        return nlohmann::json{{dictionaryTag, std::move(object)}};
    }
    return object;
}

// Takes the keys literally, without looking for a tag at this level; that is how the content of a
// "$dictionary" object keeps its "$" keys. The member values still go through decodeValue.
QVariantMap decodeMembers(const nlohmann::json& object) {
    QVariantMap map;
    for (const auto& [key, member] : object.items()) {
        map.insert(QString::fromStdString(key), Preferences::decodeValue(member));
    }
    return map;
}

// The value as a comparable text; absent and present values never compare equal.
std::optional<std::string> canonicalText(const std::optional<QVariant>& value) {
    if (!value) {
        return std::nullopt;
    }
    return JsonWriter::write(Preferences::encodeValue(*value));
}

// The value as it comes back from its JSON form: an int turns into a qint64, a QStringList into a
// QVariantList, a hash into a map, a date into UTC.
QVariant canonical(const QVariant& value) {
    return Preferences::decodeValue(Preferences::encodeValue(value));
}

}  // namespace

// Recurses through lists and maps, so one unsupported element, however deep, throws and refuses
// the whole value. The integer cases end in int64_t, which decodeValue gives back as qint64.
nlohmann::json Preferences::encodeValue(const QVariant& value) {
    if (!value.isValid()) {
        return nullptr;
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
        return static_cast<int64_t>(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        // 9223372036854775807 still fits; one more would turn negative in the cast below.
        if (number > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
            throw std::invalid_argument("Preferences cannot store the integer " + std::to_string(number) +
                                        "; it is larger than a 64-bit signed integer.");
        }
        return static_cast<int64_t>(number);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(number)) {
            throw std::invalid_argument("Preferences cannot store a number that is not finite.");
        }
        return number;
    }
    case QMetaType::QString:
        return utf8(value.toString());
    case QMetaType::QByteArray:
        return nlohmann::json{{bytesTag, value.toByteArray().toBase64().toStdString()}};
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) {
            throw std::invalid_argument("Preferences cannot store an invalid date.");
        }
        // Stored in UTC with milliseconds: 14:00 in a zone two hours ahead is written as 12:00
        // with a trailing "Z". The zone itself is not kept.
        return nlohmann::json{{dateTag, utf8(date.toUTC().toString(Qt::ISODateWithMs))}};
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        nlohmann::json array = nlohmann::json::array();
        for (const QVariant& element : value.toList()) {
            array.push_back(encodeValue(element));
        }
        return array;
    }
    case QMetaType::QVariantMap:
        return encodeMap(value.toMap());
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
            map.insert(it.key(), it.value());
        }
        return encodeMap(map);
    }
    default:
        throw std::invalid_argument(std::string("Preferences cannot store a value of type ") + value.typeName() + ".");
    }
}

QVariant Preferences::decodeValue(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::boolean:
        return value.get<bool>();
    case Type::number_integer:
        return QVariant::fromValue<qint64>(value.get<int64_t>());
    // Above 9223372036854775807 no qint64 can hold the number, so it becomes a double:
    // 18446744073709551615 reads as about 1.8e19.
    case Type::number_unsigned: {
        const uint64_t number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(std::numeric_limits<qint64>::max())) {
            return QVariant::fromValue<qint64>(static_cast<qint64>(number));
        }
        return static_cast<double>(number);
    }
    case Type::number_float:
        return value.get<double>();
    case Type::string:
        return QString::fromStdString(value.get<std::string>());
    case Type::array: {
        QVariantList list;
        for (const auto& element : value) {
            list.append(decodeValue(element));
        }
        return list;
    }
    case Type::object: {
        // A tag counts only as the sole key and with content that decodes. {"$bytes": "?"}, or a
        // tag next to other keys, falls through to decodeMembers and is read as an ordinary map,
        // so the content is kept.
        if (value.size() == 1) {
            const auto first = value.begin();
            const std::string& key = first.key();
            const nlohmann::json& member = first.value();
            if (key == bytesTag && member.is_string()) {
                auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(member.get<std::string>()),
                                                              QByteArray::AbortOnBase64DecodingErrors);
                if (decoded) {
                    return *decoded;
                }
            } else if (key == dateTag && member.is_string()) {
                const QDateTime date = QDateTime::fromString(QString::fromStdString(member.get<std::string>()), Qt::ISODateWithMs);
                if (date.isValid()) {
                    return date.toUTC();
                }
            } else if (key == dictionaryTag && member.is_object()) {
                return decodeMembers(member);
            }
        }
        return decodeMembers(value);
    }
    case Type::null:
    case Type::binary:
    case Type::discarded:
        break;
    }
    // JSON null becomes an invalid QVariant, which encodeValue turns back into null.
    return {};
}

// Top-level keys are taken as they are, even those with "$", to match write(), which puts no
// "$dictionary" around the document.
std::optional<QVariantMap> Preferences::decodeDictionary(const QByteArray& text) {
    const nlohmann::json document = JsonReader::parse(std::string_view(text.constData(), size_t(text.size())));
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    QVariantMap map;
    for (const auto& [key, member] : document.items()) {
        QVariant decoded = decodeValue(member);
        // A null at the top level counts as not set, so a default shows through; inside a list or
        // map it stays as an invalid element.
        if (decoded.isValid()) {
            map.insert(QString::fromStdString(key), std::move(decoded));
        }
    }
    return map;
}

// `mutex` guards the members that change after construction; filePath stays as the constructor set
// it. lookup(), scheduleSave() and observersOf() expect the caller to hold the lock and do not
// take it themselves.
struct Preferences::Impl {
    struct Registration {
        QString key;
        // Shared, so a call under way keeps its function alive when the observer is removed
        // meanwhile.
        std::shared_ptr<Observer> observer;
    };

    // A burst of sets (a drag, a window move) lands in one write.
    static constexpr std::chrono::milliseconds settleDelay {50};

    QString filePath;
    mutable std::mutex mutex;
    QVariantMap stored;
    QVariantMap defaults;
    // Volatile values: they hide the stored ones and are not written to the file.
    QVariantMap overlay;
    // Ordered by token, so the observers of a key are called in the order they were added.
    std::map<int, Registration> observers;
    int nextToken = 1;
    // Set when the file on disk could not be read or moved aside: writing would destroy it.
    bool writeDisabled = false;
    std::optional<QString> movedAsideTo;

    // The file is written on a thread of its own, whole, from the latest stored values: a slow disk
    // never holds up the caller. `changes` counts the changes of `stored`, `savedChanges` the count
    // the last finished write held.
    std::thread writer;
    std::condition_variable wake;
    std::condition_variable finished;
    uint64_t changes = 0;
    uint64_t savedChanges = 0;
    // True from the moment the writer takes its copy until the result is recorded. flush() relies
    // on it, as `retry` is already cleared by then.
    bool writing = false;
    bool lastWriteFailed = false;
    bool retry = false;
    // The number of flush() calls under way; above zero the writer skips the settle delay.
    int waiting = 0;
    bool stopping = false;

    std::optional<QVariant> lookup(const QString& key) const {
        if (auto it = overlay.constFind(key); it != overlay.cend()) {
            return *it;
        }
        if (auto it = stored.constFind(key); it != stored.cend()) {
            return *it;
        }
        if (auto it = defaults.constFind(key); it != defaults.cend()) {
            return *it;
        }
        return std::nullopt;
    }

    void load();
    void moveAside();
    void scheduleSave();
    void writeLoop();
    bool write(const QVariantMap& values) const;
    std::vector<std::shared_ptr<Observer>> observersOf(const QString& key) const {
        std::vector<std::shared_ptr<Observer>> result;
        for (const auto& [token, registration] : observers) {
            if (registration.key == key) {
                result.push_back(registration.observer);
            }
        }
        return result;
    }
};

// Runs from the constructor, before another thread can know the object, hence without the lock. A
// missing file leaves `stored` empty and saving on; an unreadable one turns saving off; one that
// is too large or not a JSON object is moved aside.
void Preferences::Impl::load() {
    if (filePath.isEmpty() || !QFileInfo::exists(filePath)) {
        return;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Preferences: cannot read" << filePath << "(" << file.errorString()
                             << "); changes made during this run will not be saved.";
        writeDisabled = true;
        return;
    }
    if (file.size() > maximumFileBytes) {
        file.close();
        moveAside();
        return;
    }
    // Asks for one byte over the limit: a file that grew after the size check then shows as too
    // large instead of being parsed cut off.
    const QByteArray text = file.read(maximumFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        qWarning().noquote() << "Preferences: cannot read" << filePath << "(" << file.errorString()
                             << "); changes made during this run will not be saved.";
        writeDisabled = true;
        return;
    }
    file.close();
    if (text.size() > maximumFileBytes) {
        moveAside();
        return;
    }
    if (auto dictionary = decodeDictionary(text)) {
        stored = std::move(*dictionary);
        return;
    }
    moveAside();
}

// After a successful move saving stays on, and the next change creates a fresh file at filePath.
// If the name with the time is taken, "-2" up to "-100" are tried before saving is turned off.
void Preferences::Impl::moveAside() {
    const QString base = filePath + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString target = attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        try {
            FileOps::renameNoReplace(QFile::encodeName(filePath).toStdString(), QFile::encodeName(target).toStdString());
            movedAsideTo = target;
            qWarning().noquote() << "Preferences:" << filePath << "is not a preferences file; it was moved to"
                                 << target << "and the defaults are used.";
            return;
        } catch (const NativeError& error) {
            // EEXIST has no code of its own in the file domain, so the errno is read from the
            // wrapped error. A taken name leads to the next attempt; another failure ends the loop
            // at once.
            const bool exists = error.underlying() && error.underlying()->code() == EEXIST;
            if (!exists) {
                qWarning().noquote() << "Preferences:" << filePath << "is not a preferences file and could not be moved aside ("
                                     << error.what() << "); changes made during this run will not be saved.";
                writeDisabled = true;
                return;
            }
        }
    }
    writeDisabled = true;
}

// Under the lock.
void Preferences::Impl::scheduleSave() {
    if (filePath.isEmpty()) {
        return;
    }
    // The change still holds in memory for this run; the file is left as it is.
    if (writeDisabled) {
        qWarning().noquote() << "Preferences: not writing" << filePath << "because it could not be read.";
        return;
    }
    ++changes;
    // Started by the first change, so preferences that are merely read cost no thread.
    if (!writer.joinable()) {
        writer = std::thread([this] { writeLoop(); });
    }
    wake.notify_all();
}

// The settle delay runs from the first change and later ones do not extend it. A long drag is
// therefore saved along the way, about every 50 ms plus the time a write takes.
void Preferences::Impl::writeLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || retry || changes != savedChanges; });
        // Stopping alone does not end the loop: changes not yet written get one more round, after
        // which the counts match.
        if (!retry && changes == savedChanges) {
            return;  // stopping with everything written
        }
        // A flush or the end of these preferences does not wait for the burst to settle.
        wake.wait_for(lock, settleDelay, [this] { return stopping || waiting > 0; });
        const QVariantMap values = stored;  // shared, not copied: the next change detaches it
        // Taken under the same lock as the copy. If a set raises `changes` from 3 to 4 while this
        // write runs, savedChanges becomes 3, the counts differ and another round follows.
        const uint64_t target = changes;
        retry = false;
        writing = true;
        lock.unlock();
        const bool ok = write(values);
        lock.lock();
        writing = false;
        // Advanced after a failed write too; otherwise the loop would try again without end on a
        // full disk. The next change or flush() brings the next attempt.
        savedChanges = target;
        lastWriteFailed = !ok;
        finished.notify_all();
    }
}

// Runs on the writer thread without the lock, so it touches its argument and filePath alone.
// Exceptions end here, because one that left the thread function would terminate the process.
bool Preferences::Impl::write(const QVariantMap& values) const {
    try {
        nlohmann::json document = nlohmann::json::object();
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            document[utf8(it.key())] = encodeValue(it.value());
        }
        // Compact: an indent per level makes a deeply nested value grow with the square of its depth.
        const std::string text = JsonWriter::write(document) + "\n";
        QDir().mkpath(QFileInfo(filePath).absolutePath());
        FileOps::atomicWrite(QFile::encodeName(filePath).toStdString(), text);
        return true;
    } catch (const std::exception& error) {
        qWarning().noquote() << "Preferences: could not save" << filePath << "(" << error.what() << ").";
        return false;
    }
}

namespace {
std::atomic<Preferences*> standardReplacement {nullptr};
}  // namespace

// Keeps a plain pointer, so the replacement must outlive the override.
Preferences::StandardOverride::StandardOverride(Preferences& replacement) { standardReplacement.store(&replacement); }

// Goes back to the process-wide instance, not to an earlier override: overrides do not nest.
Preferences::StandardOverride::~StandardOverride() { standardReplacement.store(nullptr); }

Preferences& Preferences::standard() {
    if (Preferences* replacement = standardReplacement.load()) {
        return *replacement;
    }
    // Never destroyed: other statics may still read preferences while the process exits.
    static Preferences* instance = new Preferences(standardFilePath(RuntimeProfile::dataRoot()));
    return *instance;
}

// An empty result makes the preferences live in memory alone, since load() and scheduleSave() do
// nothing on an empty path.
QString Preferences::standardFilePath(const std::optional<QString>& testDataRoot) {
    if (testDataRoot) {
        return QDir(*testDataRoot).filePath(QStringLiteral("Preferences/preferences.json"));
    }
    // Named here, not from the application's name: a check mode's application is named after the
    // executable ("lumeret"), and must read the same file as the windowed application.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/Lumeret/preferences.json");
}

Preferences::Preferences(QString filePath) : impl_(std::make_unique<Impl>()) {
    impl_->filePath = std::move(filePath);
    impl_->load();
}

// Returns once pending changes are written or have failed: join() waits for the writer's last
// round, which skips the settle delay. Setting the flag under the lock keeps the writer from
// missing the wake-up between its check and its sleep.
Preferences::~Preferences() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->writer.joinable()) {
        impl_->writer.join();
    }
}

bool Preferences::flush() {
    std::unique_lock lock(impl_->mutex);
    if (impl_->filePath.isEmpty()) {
        return true;
    }
    if (impl_->writeDisabled) {
        return false;
    }
    if (!impl_->writer.joinable()) {
        return true;  // nothing was ever set
    }
    // The last write failed and nothing changed since: try once more, the obstacle may be gone.
    if (impl_->lastWriteFailed && impl_->changes == impl_->savedChanges) {
        impl_->retry = true;
    }
    // In the retry case savedChanges has already reached this target, so the wait below also asks
    // that the retry was taken up and its write has ended. The count alone would let flush()
    // return at once with the old failure.
    const uint64_t target = impl_->changes;
    ++impl_->waiting;
    impl_->wake.notify_all();
    impl_->finished.wait(lock, [&] { return impl_->savedChanges >= target && !impl_->retry && !impl_->writing; });
    --impl_->waiting;
    // The latest result covers earlier changes too, since a write contains the whole stored map.
    return !impl_->lastWriteFailed;
}

std::optional<QVariant> Preferences::object(const QString& key) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lookup(key);
}

// The type has to match: a stored 1 or "true" reads as false, the same as a missing key.
bool Preferences::boolValue(const QString& key) const {
    const auto value = object(key);
    return value && value->metaType().id() == QMetaType::Bool && value->toBool();
}

qint64 Preferences::integer(const QString& key) const {
    const auto value = object(key);
    if (!value) {
        return 0;
    }
    if (value->metaType().id() == QMetaType::LongLong) {
        return value->toLongLong();
    }
    if (value->metaType().id() == QMetaType::Double) {
        const double number = value->toDouble();
        // Truncation toward zero, clamped where the double lies outside the integer range.
        if (number >= 9223372036854775807.0) {
            return std::numeric_limits<qint64>::max();
        }
        if (number <= -9223372036854775808.0) {
            return std::numeric_limits<qint64>::min();
        }
        // In range by now, so the cast is defined: 2.9 gives 2 and -2.9 gives -2. The upper bound
        // above rounds to 2^63 as a double, one more than a qint64 holds, which is why that
        // comparison includes equality.
        return static_cast<qint64>(number);
    }
    return 0;
}

// Integers are accepted as well, because a number that stands as 2 in the file decodes to a
// qint64.
double Preferences::doubleValue(const QString& key) const {
    const auto value = object(key);
    if (value && (value->metaType().id() == QMetaType::Double || value->metaType().id() == QMetaType::LongLong)) {
        return value->toDouble();
    }
    return 0.0;
}

std::optional<QString> Preferences::string(const QString& key) const {
    const auto value = object(key);
    if (value && value->metaType().id() == QMetaType::QString) {
        return value->toString();
    }
    return std::nullopt;
}

// Saving and notifying are decided apart. The value is scheduled for the file even if it is
// unchanged or hidden by a volatile one, while observers are called only when the result of
// lookup() differs. With a default of 5, setting 5 is saved but calls nobody.
void Preferences::set(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        remove(key);
        return;
    }
    // An unsupported value throws here, before the lock is taken or anything has changed.
    const QVariant normalised = canonical(value);
    std::vector<std::shared_ptr<Observer>> toCall;
    {
        std::lock_guard lock(impl_->mutex);
        const auto before = canonicalText(impl_->lookup(key));
        impl_->stored.insert(key, normalised);
        impl_->scheduleSave();
        if (canonicalText(impl_->lookup(key)) != before) {
            toCall = impl_->observersOf(key);
        }
    }
    // The list was fixed under the lock: an observer removed by an earlier one in it is still
    // called this time.
    for (const auto& observer : toCall) {
        (*observer)(key);
    }
}

// Uncovers the default. With 8 stored over a default of 5, observers are called and read 5; with a
// default of 8 they are not called, though the file is still rewritten without the key.
void Preferences::remove(const QString& key) {
    std::vector<std::shared_ptr<Observer>> toCall;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->stored.contains(key)) {
            return;
        }
        const auto before = canonicalText(impl_->lookup(key));
        impl_->stored.remove(key);
        impl_->scheduleSave();
        if (canonicalText(impl_->lookup(key)) != before) {
            toCall = impl_->observersOf(key);
        }
    }
    for (const auto& observer : toCall) {
        (*observer)(key);
    }
}

// Adds to the defaults registered before and replaces those of the same key. Nothing is scheduled
// for saving, as defaults are not part of the file. Where a stored or volatile value hides the
// default, the key reads as before and its observers are not called.
void Preferences::registerDefaults(const QVariantMap& defaults) {
    QVariantMap normalised;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        if (it.value().isValid()) {
            normalised.insert(it.key(), canonical(it.value()));
        }
    }
    // Several keys can change in one call, so the key travels with its observer.
    std::vector<std::pair<QString, std::shared_ptr<Observer>>> toCall;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto it = normalised.cbegin(); it != normalised.cend(); ++it) {
            const auto before = canonicalText(impl_->lookup(it.key()));
            impl_->defaults.insert(it.key(), it.value());
            if (canonicalText(impl_->lookup(it.key())) != before) {
                for (auto& observer : impl_->observersOf(it.key())) {
                    toCall.emplace_back(it.key(), std::move(observer));
                }
            }
        }
    }
    for (const auto& [key, observer] : toCall) {
        (*observer)(key);
    }
}

void Preferences::setVolatileValue(const QString& key, const QVariant& value) {
    // An empty optional stands for taking the volatile value away, which lets the stored value or
    // the default show again.
    const std::optional<QVariant> normalised = value.isValid() ? std::optional<QVariant>(canonical(value)) : std::nullopt;
    std::vector<std::shared_ptr<Observer>> toCall;
    {
        std::lock_guard lock(impl_->mutex);
        const auto before = canonicalText(impl_->lookup(key));
        if (normalised) {
            impl_->overlay.insert(key, *normalised);
        } else {
            impl_->overlay.remove(key);
        }
        if (canonicalText(impl_->lookup(key)) != before) {
            toCall = impl_->observersOf(key);
        }
    }
    for (const auto& observer : toCall) {
        (*observer)(key);
    }
}

std::optional<QVariant> Preferences::volatileValue(const QString& key) const {
    std::lock_guard lock(impl_->mutex);
    if (auto it = impl_->overlay.constFind(key); it != impl_->overlay.cend()) {
        return it.value();
    }
    return std::nullopt;
}

void Preferences::clearVolatileValues() {
    std::vector<std::pair<QString, std::shared_ptr<Observer>>> toCall;
    {
        std::lock_guard lock(impl_->mutex);
        // Emptied in one step, so an observer called below for one key finds the other volatile
        // values gone as well.
        const QVariantMap previous = std::exchange(impl_->overlay, {});
        for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
            // The overlay comes first in lookup(), so the value just taken out is what readers saw
            // until now; it serves as the "before" side.
            if (canonicalText(impl_->lookup(it.key())) != canonicalText(it.value())) {
                for (auto& observer : impl_->observersOf(it.key())) {
                    toCall.emplace_back(it.key(), std::move(observer));
                }
            }
        }
    }
    for (const auto& [key, observer] : toCall) {
        (*observer)(key);
    }
}

// Tokens count up from 1 and are not reused, so an old token cannot remove a later observer.
int Preferences::addObserver(const QString& key, Observer observer) {
    std::lock_guard lock(impl_->mutex);
    const int token = impl_->nextToken++;
    impl_->observers.emplace(token, Impl::Registration{key, std::make_shared<Observer>(std::move(observer))});
    return token;
}

void Preferences::removeObserver(int token) {
    std::lock_guard lock(impl_->mutex);
    impl_->observers.erase(token);
}

QString Preferences::filePath() const {
    return impl_->filePath;
}

// Set during construction if at all, when load() found a file it had to move.
std::optional<QString> Preferences::movedAsideTo() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->movedAsideTo;
}

}  // namespace lumeret
