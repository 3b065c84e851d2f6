/*
 * Runs the clean-up half of the migration check against fixture files and in-memory preferences.
 * Each case builds its input, calls LegacyMigration and checks both what was removed and what had
 * to stay. The two cases that take a folder work on disk there and depend on the order of their
 * steps, since each step starts from what the last one left. The preference case uses a store
 * object instead of the user's settings, and permission errors are injected through callbacks, so
 * no file modes are changed. A broken expectation or an unexpected error leaves the case as an
 * exception.
 */
#include "catalogue/migration/LegacyMigration.h"
#include "platform/NativeError.h"
#include "selfcheck/kit/CheckFolders.h"
#include "selfcheck/kit/FileBytes.h"
#include "selfcheck/kit/SelfCheckError.h"
#include "selfcheck/legacy/MigrationCases.h"
#include "selfcheck/legacy/PropertyListFixtures.h"

#include <QDir>

#include <cerrno>
#include <map>

namespace lumeret::LegacyMigrationSelfCheck {

namespace {

// Preferences in memory in place of the user's: earlier domains by name and our current values.
class MemoryPreferences : public LegacyMigrationPreferencesStore {
public:
    std::map<QString, QVariantMap> domains;
    QVariantMap values;
    // What synchronize() reports; false plays a store whose save fails, while domains and values
    // go on working as before.
    bool canSave = true;

    // Returns nullopt for an absent domain and an engaged, possibly empty map for one that exists,
    // so the two stay distinguishable.
    std::optional<QVariantMap> persistentDomain(const QString& name) override {
        const auto found = domains.find(name);
        return found == domains.end() ? std::nullopt : std::optional<QVariantMap>(found->second);
    }
    // A stored false comes back as an engaged optional, so a caller can tell it from a key that
    // was never set. The "existing current preference wins" expectation rests on this difference.
    std::optional<QVariant> object(const QString& key) override {
        const auto found = values.constFind(key);
        return found == values.constEnd() ? std::nullopt : std::optional<QVariant>(*found);
    }
    // An empty optional removes the key, so it never leaves an invalid QVariant behind that
    // object() would report as present.
    void set(const std::optional<QVariant>& value, const QString& key) override {
        if (value) {
            values.insert(key, *value);
        } else {
            values.remove(key);
        }
    }
    bool synchronize() override { return canSave; }
    void removePersistentDomain(const QString& name) override { domains.erase(name); }
};

// Looks the identifier up in the migration's own table, so the fixtures use the same domain and
// plist name as the code under test. A table without the earlier name fails the check here.
QString earlierIdentifier() {
    for (const LegacyMigration::Identity& identity : LegacyMigration::identities()) {
        if (identity.name == legacyName) {
            return identity.identifier;
        }
    }
    throw SelfCheckError::assertion(QStringLiteral("the earlier product has no identifier"));
}

// A removal that always fails with the given error.
std::function<void(const QString&)> failingRemoval(const QString& domain, int64_t code) {
    return [domain, code](const QString&) { throw NativeError(domain, code); };
}

}  // namespace

// Puts a UUID-named directory beside an ordinary file: the first must go with its contents, the
// second must stay. The folder must hold nothing else that the removal would keep, because the
// last expectation requires the folder itself to disappear.
void stagingCleanup(const QString& folder) {
    const QString remainder = folder + QLatin1Char('/') + newUUIDText();
    expect(QDir().mkpath(remainder), QStringLiteral("could not create the staging fixture"));
    writeBytes(remainder + QStringLiteral("/audio.wav"), "temporary copied audio");
    const QString userFile = folder + QStringLiteral("/user-file.txt");
    writeBytes(userFile, "retain");

    LegacyMigration::removeOwnedTransferRemainders(folder);
    expect(!exists(remainder), QStringLiteral("own UUID staging remainder is deleted"));
    expect(exists(userFile), QStringLiteral("shared cleanup retains arbitrary files"));
    // With the user file gone nothing is left to protect, so the second pass must remove the root
    // too. Before this step the root had to survive, as it still held that file.
    removeFile(userFile);
    LegacyMigration::removeOwnedTransferRemainders(folder);
    expect(!exists(folder), QStringLiteral("empty owned staging root is removed"));
}

// Moves one earlier domain into the current store and checks each kind of key: prefixed ones, a
// window frame with the name inside the key, an unrelated one and an old marker. The second half
// repeats the move with a store that cannot save.
void preferenceMigration() {
    const QString identifier = earlierIdentifier();
    MemoryPreferences store;
    store.domains[identifier] = QVariantMap{
        {QStringLiteral("Quillmet.Autoplay"), true},
        {QStringLiteral("Quillmet.VisibleColumns"), QStringList{QStringLiteral("name"), QStringLiteral("duration")}},
        {QStringLiteral("NSWindow Frame Quillmet.MainWindow"), QStringLiteral("1 2 3 4")},
        {QStringLiteral("unrelated"), QStringLiteral("ignored")},
        {QStringLiteral("Quillmet.MigratedFromTavisel.v1"), true},
    };
    // Conflicts with the earlier domain's true on purpose: the result must still be false, which
    // shows that the migration doesn't overwrite a value already set.
    store.values[QStringLiteral("Lumeret.Autoplay")] = false;

    LegacyMigration::migratePreferences(legacyName, identifier, store);
    const QVariant autoplay = store.values.value(QStringLiteral("Lumeret.Autoplay"));
    // The type is checked as well as the value, because toBool() on a missing key's invalid
    // QVariant is also false and would let a lost preference pass.
    expect(autoplay.typeId() == QMetaType::Bool && !autoplay.toBool(), QStringLiteral("existing current preference wins"));
    const QVariant columns = store.values.value(QStringLiteral("Lumeret.VisibleColumns"));
    expect(columns.typeId() == QMetaType::QStringList &&
               columns.toStringList() == QStringList{QStringLiteral("name"), QStringLiteral("duration")},
           QStringLiteral("custom preference maps to new namespace"));
    const QVariant frame = store.values.value(QStringLiteral("NSWindow Frame Lumeret.MainWindow"));
    expect(frame.typeId() == QMetaType::QString && frame.toString() == QStringLiteral("1 2 3 4"),
           QStringLiteral("window geometry maps to new namespace"));
    expect(!store.values.contains(QStringLiteral("Lumeret.MigratedFromTavisel.v1")),
           QStringLiteral("obsolete migration marker is not copied"));
    expect(!store.values.contains(QStringLiteral("unrelated")),
           QStringLiteral("old domain removed after saving selected app preferences"));
    expect(!store.domains.contains(identifier), QStringLiteral("old domain removed after saving selected app preferences"));
    // The domain is gone by now, so this repeat run passes simply by not throwing.
    LegacyMigration::migratePreferences(legacyName, identifier, store);

    MemoryPreferences unsavable;
    unsavable.domains[identifier] = QVariantMap{{QStringLiteral("Quillmet.Autoplay"), true}};
    unsavable.canSave = false;
    // The failed save must surface as an error, and the source domain must outlive it, since it
    // would be the only durable copy.
    expectThrow([&] { LegacyMigration::migratePreferences(legacyName, identifier, unsavable); });
    expect(unsavable.domains.contains(identifier), QStringLiteral("failed preference save retains source domain"));
}

// Takes one plist path through the states removeEmptyPreferenceFile has to tell apart. True means
// the path is clear, false means something was kept for recovery, and an exception means an
// unrelated failure.
void physicalPreferenceCleanup(const QString& folder) {
    expect(QDir().mkpath(folder), QStringLiteral("could not create the preference fixture folder"));
    const QString plist = folder + QLatin1Char('/') + earlierIdentifier() + QStringLiteral(".plist");
    const QString external = folder + QStringLiteral("/external.plist");
    const QByteArray emptyXML = PropertyListFixtures::xml({});
    const QByteArray emptyBinary = PropertyListFixtures::binary({});
    const QByteArray populated = PropertyListFixtures::binary({{QStringLiteral("unmigrated"), QStringLiteral("retain")}});
    const QByteArray malformed = "not a property list";
    const auto clean = [&] { return LegacyMigration::removeEmptyPreferenceFile(plist); };

    // Both encodings of an empty dictionary count as empty, so emptiness has to be judged from the
    // parsed content and not from the file's size.
    for (const QByteArray& empty : {emptyXML, emptyBinary}) {
        writeBytes(plist, empty);
        expect(clean(), QStringLiteral("empty physical preference file removed"));
        expect(!exists(plist), QStringLiteral("old empty plist path no longer exists"));
    }
    expect(clean(), QStringLiteral("missing previous plist is already clean"));

    writeBytes(plist, populated);
    expect(!clean(), QStringLiteral("populated previous plist requires recovery"));
    expect(readBytes(plist) == populated, QStringLiteral("unexpected preference contents are preserved"));
    writeBytes(plist, malformed);
    expect(!clean(), QStringLiteral("malformed previous plist is retained"));
    expect(readBytes(plist) == malformed, QStringLiteral("malformed preference bytes stay unchanged"));

    removeFile(plist);
    writeBytes(external, emptyBinary);
    // The target is an empty plist that would be removed if it stood at the path itself, so only
    // the link can be the reason for refusing.
    makeLink(external, plist);
    expect(!clean(), QStringLiteral("symbolic preference links are retained"));
    expect(readBytes(external) == emptyBinary, QStringLiteral("external linked preferences remain untouched"));
    // The link now dangles. A test that follows links would see no file and answer true, as for
    // the missing plist above, yet the link is still there and the answer must be false.
    removeFile(external);
    expect(!clean(), QStringLiteral("broken preference symlink is also retained"));

    // Clears the dangling link so that the injected failures below meet a regular, empty plist,
    // the one state in which removal is attempted.
    removeFile(plist);
    writeBytes(plist, emptyBinary);
    const bool permission = LegacyMigration::removeEmptyPreferenceFile(
        plist, failingRemoval(NativeError::fileDomain, NativeError::fileWriteNoPermission));
    expect(!permission && readBytes(plist) == emptyBinary,
           QStringLiteral("permission failure keeps physical plist and is recoverable"));
    // An I/O error is not a permission problem, so it has to be thrown and not turned into false.
    expectThrow([&] { LegacyMigration::removeEmptyPreferenceFile(plist, failingRemoval(NativeError::posixDomain, EIO)); });
    expect(readBytes(plist) == emptyBinary, QStringLiteral("unrelated deletion failure also preserves physical plist"));
}

void cleanupPermissions() {
    const std::pair<QString, int64_t> tolerated[] = {
        {NativeError::fileDomain, NativeError::fileReadNoPermission},
        {NativeError::fileDomain, NativeError::fileWriteNoPermission},
        {NativeError::posixDomain, EACCES},
        {NativeError::posixDomain, EPERM},
    };
    // There is no expect here: performCleanup must swallow these four errors, and one that escaped
    // would end the case.
    for (const auto& [domain, code] : tolerated) {
        LegacyMigration::performCleanup([&] { throw NativeError(domain, code); });
    }
    // Errors outside the permission set must pass through, even a missing file, which a clean-up
    // might be tempted to ignore.
    expectThrow([] { LegacyMigration::performCleanup([] { throw NativeError(NativeError::posixDomain, EIO); }); });
    expectThrow([] {
        LegacyMigration::performCleanup([] { throw NativeError(NativeError::fileDomain, NativeError::fileNoSuchFile); });
    });
}

}  // namespace lumeret::LegacyMigrationSelfCheck
