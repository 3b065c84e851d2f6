#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace lumeret {

class Database;

// The `--self-test` suite: an in-memory catalogue check, then the stages in their fixed order, then the
// default key bindings. Synchronous, on the main thread; the first failure ends the run.
namespace SelfCheck {

// What the first stages share: the runner's in-memory catalogue and its two libraries.
struct CatalogueFixture {
    Database& database;
    qint64 libraryID = 0;       // "Test"
    qint64 otherLibraryID = 0;  // "Other"
};

struct Stage {
    QString name;  // as printed before a failure
    std::function<void(CatalogueFixture&)> run;
};

// The stages built into this program, in their fixed order.
std::vector<Stage> stages();

// Names the stages a run is limited to, comma-separated (a benchmark build's gate stages, which an
// earlier stage's refusal would otherwise hide). Unset or empty: every stage.
inline constexpr const char* stagesVariable = "LUMERET_SELF_TEST_STAGES";

// The whole suite. Throws SelfCheckError; a database error while the fixture is built or counted is
// thrown unchanged.
void run();

// Seams of the runner, public so a test can feed it stages of its own.
// Builds the fixture catalogue in `database` and checks counting, paging and rescans on it.
CatalogueFixture catalogueChecks(Database& database);
// The stages of `all` that `names` (comma-separated) lists, in their fixed order; all of them for an
// empty text. A name no stage has throws SelfCheckError, so a misspelt list never passes by running less.
std::vector<Stage> selectedStages(const std::vector<Stage>& all, const QString& names);
// Runs the stages in order; a stage's error E ends the run as assertion("<name>: <text form of E>").
void runStages(const std::vector<Stage>& stages, CatalogueFixture& fixture);
// The closing assertions on the commands' default key bindings.
void keyBindingChecks();

}  // namespace SelfCheck

}  // namespace lumeret
