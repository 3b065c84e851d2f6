#pragma once

#include <QString>

#include <functional>
#include <utility>

struct sqlite3;

// What the cases of the migration check share: the fixture databases and the earlier product's name.
namespace lumeret::LegacyMigrationSelfCheck {

inline const QString legacyName = QStringLiteral("Quillmet");

// One fixture connection (read-write, create, full mutex), closed on every way out of a case.
class FixtureDatabase {
public:
    // Throws SelfCheckError "migration fixture database open".
    explicit FixtureDatabase(const QString& path);
    ~FixtureDatabase();
    FixtureDatabase(const FixtureDatabase&) = delete;
    FixtureDatabase& operator=(const FixtureDatabase&) = delete;

    // Runs the statements; throws "migration fixture SQL failed".
    void sql(const char* text);
    // The rows of favorites; throws "migration count prepare: <SQLite's message>" or "migration count read".
    qint64 count();
    void close();

private:
    sqlite3* handle_ = nullptr;
};

// previous = folder/"previous" (created with the folder), current = folder/"current" (not created).
std::pair<QString, QString> locations(const QString& folder);
// Whether anything, a dangling symbolic link included, is at the path.
bool exists(const QString& path);
// Fixture changes; failures are thrown as NativeError.
void makeLink(const QString& target, const QString& link);
void removeFile(const QString& path);
// LegacyMigration::migrateSupportDirectory(previous, current, "Quillmet"), which must throw; its
// error is the expected refusal. Throws "unsafe migration must fail" when it returns.
void expectRefusal(const QString& previous, const QString& current);
// The body must throw; throws "unsafe migration must fail" when it returns.
void expectThrow(const std::function<void()>& body);

// The cases of the clean-up half.
void stagingCleanup(const QString& folder);
void preferenceMigration();
void physicalPreferenceCleanup(const QString& folder);
void cleanupPermissions();

}  // namespace lumeret::LegacyMigrationSelfCheck
