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
    const auto stage = [&](const QString& name, std::function<void()> body) {
        return SelfCheck::Stage {name, [&ran, name, body](SelfCheck::CatalogueFixture&) {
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
    EXPECT_EQ(text, QStringLiteral("assertion(\"polywavTransfers: assertion(\\\"bext \\\\\\\"kept\\\\\\\"\\\")\")"));
    EXPECT_EQ(ran, (std::vector<QString> {QStringLiteral("libraryOrganization"), QStringLiteral("polywavTransfers")}));
}

TEST(SelfCheckRunnerTest, AnotherErrorShowsItsOwnTextUnderTheStageName) {
    Database database(QStringLiteral(":memory:"));
    SelfCheck::CatalogueFixture fixture = SelfCheck::catalogueChecks(database);
    const std::vector<SelfCheck::Stage> stages {
        {QStringLiteral("legacy migration"), [](SelfCheck::CatalogueFixture&) { throw std::runtime_error("disk gone"); }},
    };
    EXPECT_EQ(failureText([&] { SelfCheck::runStages(stages, fixture); }),
              QStringLiteral("assertion(\"legacy migration: disk gone\")"));
}

}  // namespace
}  // namespace lumeret
