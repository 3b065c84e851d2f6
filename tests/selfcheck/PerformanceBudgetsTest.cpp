/*
 * Pins down how performance budgets are scaled and enforced. The scale comes from an environment
 * variable that ScaleVariable sets for a test; enforce multiplies the budget by it, returns an
 * "ok" line, or throws a SelfCheckError whose message the tests compare in full. The last test
 * slows real searches through a hook to show that the search budgets notice.
 */
#include "catalogue/store/SearchReader.h"
#include "selfcheck/core/PerformanceBudgets.h"
#include "selfcheck/kit/SelfCheckError.h"

#include "fixtures/EnvironmentGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace lumeret {
namespace {

// LUMERET_BUDGET_SCALE for one test.
struct ScaleVariable {
    explicit ScaleVariable(const char* value) { environment.set("LUMERET_BUDGET_SCALE", value); }
    fixtures::EnvironmentGuard environment;
};

// Gives the bare message of the error, or an empty string when the budget was met. An exception of
// another type passes through and fails the test.
QString exceeded(const QString& name, double measured, double budget) {
    try {
        PerformanceBudgets::enforce(name, measured, budget);
    } catch (const SelfCheckError& error) {
        return error.message();
    }
    return {};
}

TEST(PerformanceBudgetsTest, TheScaleIsACompleteDecimalNumberOrOne) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<QByteArray> text;
        double scale;
    };
    // Text that is not wholly a number falls back to 1, including one with a space, a trailing
    // letter or an embedded zero byte, which is why the last row gives its length. Zero and
    // negative numbers are well formed and are kept. 1e309 is beyond the range of a double and
    // becomes infinity.
    const Case cases[] = {
        {std::nullopt, 1},
        {QByteArray(""), 1},
        {QByteArray("2"), 2},
        {QByteArray("2.5"), 2.5},
        {QByteArray("+2"), 2},
        {QByteArray(" 2"), 1},
        {QByteArray("\t2"), 1},
        {QByteArray("2 "), 1},
        {QByteArray("2x"), 1},
        {QByteArray("2,5"), 1},
        {QByteArray("0x2"), 1},
        {QByteArray("0"), 0},
        {QByteArray("-1"), -1},
        {QByteArray("1e309"), infinity},
        {QByteArray("2\0", 2), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PerformanceBudgets::scaleFrom(c.text), c.scale) << (c.text ? c.text->toStdString() : "unset");
    }
    // Kept out of the table because NaN is unequal to itself and would fail EXPECT_EQ.
    EXPECT_TRUE(std::isnan(PerformanceBudgets::scaleFrom(QByteArray("nan"))));
}

TEST(PerformanceBudgetsTest, AScaleOfTwoDoublesTheBudgetInBothLines) {
    // A budget of 100 becomes 200, so 150.04 passes and 200.06 fails. Times are printed rounded to
    // one decimal, as 150.0 and 200.1.
    const ScaleVariable scale("2");
    EXPECT_EQ(PerformanceBudgets::enforce(QStringLiteral("audio file open"), 150.04, 100),
              QStringLiteral("budget ok: audio file open 150.0 ms <= 200 ms"));
    // Exactly the effective budget still passes.
    EXPECT_EQ(PerformanceBudgets::enforce(QStringLiteral("search first window (\"4 chars\")"), 500, 250),
              QStringLiteral("budget ok: search first window (\"4 chars\") 500.0 ms <= 500 ms"));
    EXPECT_EQ(exceeded(QStringLiteral("audio file open"), 200.06, 100),
              QStringLiteral("PERFORMANCE BUDGET EXCEEDED: audio file open took 200.1 ms, budget 200 ms"));
}

TEST(PerformanceBudgetsTest, AScaleOfZeroOrAMeasurementThatIsNoNumberFails) {
    {
        const ScaleVariable scale("0");
        EXPECT_EQ(exceeded(QStringLiteral("cancelled count release"), 0.3, 100),
                  QStringLiteral("PERFORMANCE BUDGET EXCEEDED: cancelled count release took 0.3 ms, budget 0 ms"));
    }
    {
        // The leading space makes the scale invalid, so it counts as 1 and the message shows 250
        // ms, not 500. NaN compares false with any budget, yet it has to count as exceeded.
        const ScaleVariable scale(" 2");
        EXPECT_EQ(exceeded(QStringLiteral("typing burst: last key to first rows"), std::nan(""), 250),
                  QStringLiteral("PERFORMANCE BUDGET EXCEEDED: typing burst: last key to first rows took nan ms, budget 250 ms"));
    }
}

// Every fresh evaluation of a search takes 300 ms more: a user's first search for "rain" waits that
// long, and the first-window budget must say so, although the index would answer a repeat at once.
TEST(PerformanceBudgetsTest, ASlowSearchEvaluationExceedsTheFirstWindowBudget) {
    // Fixes the scale so that a value set in the surrounding environment cannot widen the budget
    // and hide the delay.
    const ScaleVariable scale("1");
    SearchReader::setEvaluationHook([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    QString failure;
    try {
        PerformanceBudgets::searchBudgets();
    } catch (const SelfCheckError& error) {
        failure = error.message();
    }
    // The hook is set through a static call and outlives this test's scope, so it is cleared
    // before the result is judged; left in place, it would slow later searches in the same
    // process.
    SearchReader::setEvaluationHook({});
    // Compares the start of the message, since the measured time after it varies from run to run.
    EXPECT_TRUE(failure.startsWith(QStringLiteral("PERFORMANCE BUDGET EXCEEDED: search first window (\"4 chars\") took ")))
        << failure.toStdString();
}

}  // namespace
}  // namespace lumeret
