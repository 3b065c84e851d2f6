/*
 * Checks how a failure becomes text on its way out of a self-check run, and how the stages of a
 * run are chosen. An error turns into an escaped assertion literal, and runStages wraps that text
 * once more under the stage's name. The stages here are small lambdas, so the results depend on
 * the runner and not on real checks; the catalogue fixture that runStages needs comes from an
 * in-memory database.
 */
#include "FailureText.h"
#include "catalogue/store/Database.h"
#include "selfcheck/core/SelfCheck.h"
#include "selfcheck/kit/SelfCheckError.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumeret {
namespace {

TEST(SelfCheckErrorTest, TextFormEscapesTheMessageAsALiteral) {
    struct Case {
        QString message;
        QString textForm;
    };
    // In the second case the backslash before "now" must be doubled, or the result would read as a
    // newline followed by "ow". The real newline, carriage return and tab become two-character
    // escapes.
    const Case cases[] = {
        {QStringLiteral("FTS count"), QStringLiteral("assertion(\"FTS count\")")},
        {QStringLiteral("say \"hi\"\\now\n\r\t"), QStringLiteral("assertion(\"say \\\"hi\\\"\\\\now\\n\\r\\t\")")},
        {QString(), QStringLiteral("assertion(\"\")")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelfCheckError::assertion(c.message).textForm(), c.textForm) << c.message.toStdString();
    }
}

TEST(SelfCheckRunnerTest, AFailingStageEndsTheRunUnderItsNameAndLaterStagesDoNotRun) {
    Database database(QStringLiteral(":memory:"));
    SelfCheck::CatalogueFixture fixture = SelfCheck::catalogueChecks(database);
    std::vector<QString> ran;
    // The stage keeps copies of name and body but only a reference to ran, so ran must outlive the
    // stages.
    const auto stage = [&](const QString& name, std::function<void()> body) {
        return SelfCheck::Stage {name, [&ran, name, body](SelfCheck::CatalogueFixture&) {
                                     // Recorded before the body runs, so that a stage that throws
                                     // is listed too.
                                     ran.push_back(name);
                                     body();
                                 }};
    };
    const std::vector<SelfCheck::Stage> stages {
        stage(QStringLiteral("libraryOrganization"), [] {}),
        stage(QStringLiteral("polywavTransfers"), [] { throw SelfCheckError::assertion(QStringLiteral("bext \"kept\"")); }),
        stage(QStringLiteral("metadataFallback"), [] {}),
    };
    const QString text = failureText([&] { SelfCheck::runStages(stages, fixture); });
    // The text is escaped twice. The stage's error is already assertion("bext \"kept\""); wrapping
    // it under the stage name turns its outer quotes into \" and its inner \" into \\\".
    EXPECT_EQ(text, QStringLiteral("assertion(\"polywavTransfers: assertion(\\\"bext \\\\\\\"kept\\\\\\\"\\\")\")"));
    EXPECT_EQ(ran, (std::vector<QString> {QStringLiteral("libraryOrganization"), QStringLiteral("polywavTransfers")}));
}

// An exception that isn't a SelfCheckError adds its plain message after the stage name, with no
// inner assertion(...) around it.
TEST(SelfCheckRunnerTest, AnotherErrorShowsItsOwnTextUnderTheStageName) {
    Database database(QStringLiteral(":memory:"));
    SelfCheck::CatalogueFixture fixture = SelfCheck::catalogueChecks(database);
    const std::vector<SelfCheck::Stage> stages {
        {QStringLiteral("legacy migration"), [](SelfCheck::CatalogueFixture&) { throw std::runtime_error("disk gone"); }},
    };
    EXPECT_EQ(failureText([&] { SelfCheck::runStages(stages, fixture); }),
              QStringLiteral("assertion(\"legacy migration: disk gone\")"));
}

TEST(SelfCheckRunnerTest, AStageListLimitsTheRunToThoseStagesInTheirOrder) {
    const auto noop = [](SelfCheck::CatalogueFixture&) {};
    const std::vector<SelfCheck::Stage> all {
        {QStringLiteral("ptslTransport"), noop}, {QStringLiteral("spotContracts"), noop}, {QStringLiteral("newTrackEDLFirst"), noop}};
    struct Case {
        QString names;
        QStringList expected;
    };
    // An empty list, or one of only commas and blanks, selects all stages. The last case asks for
    // two stages in reverse and gets them in the order of the full list.
    const Case cases[] = {
        {QString(), {"ptslTransport", "spotContracts", "newTrackEDLFirst"}},
        {QStringLiteral(" , "), {"ptslTransport", "spotContracts", "newTrackEDLFirst"}},
        {QStringLiteral("newTrackEDLFirst"), {"newTrackEDLFirst"}},
        {QStringLiteral("newTrackEDLFirst, spotContracts"), {"spotContracts", "newTrackEDLFirst"}},
    };
    for (const Case& c : cases) {
        QStringList names;
        for (const auto& stage : SelfCheck::selectedStages(all, c.names)) names << stage.name;
        EXPECT_EQ(names, c.expected) << c.names.toStdString();
    }
    // Names must match in full: "newTrackEDL" is only the beginning of a stage's name, and it
    // fails the selection although "spotContracts" is valid.
    EXPECT_EQ(failureText([&] { SelfCheck::selectedStages(all, QStringLiteral("spotContracts,newTrackEDL")); }),
              QStringLiteral("assertion(\"LUMERET_SELF_TEST_STAGES names no stage \\\"newTrackEDL\\\"\")"));
}

}  // namespace
}  // namespace lumeret
