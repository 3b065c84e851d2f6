#include "mainwindow/search/SearchBar.h"
#include "mainwindow/search/SearchField.h"

#include "diagnostics/store/DiagnosticStore.h"
#include "diagnostics/Diagnostics.h"
#include "fixtures/BrandFace.h"
#include "fixtures/TempDir.h"
#include "platform/Preferences.h"

#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

namespace lumeret {
namespace {

// A search bar on preferences of its own, recording into a store of the test's own.
class SearchBarCount : public ::testing::Test {
protected:
    fixtures::TempDir dir;
    DiagnosticStore store{dir / "Diagnostics-v2"};
    Diagnostics::StoreOverride useStore{store};
    Preferences preferences{QString()};
    SearchBar bar{preferences};
};

// The count's digits take one width: while a search counts up, the field and the scopes beside it stay.
TEST_F(SearchBarCount, TheFieldStaysWhileTheCountChanges) {
    // The brand face, whose plain digits are proportional.
    const std::optional<QFont> font = fixtures::brandFace(12);
    if (!font) {
        GTEST_SKIP() << "the brand font is not in the build";
    }
    bar.countLabel()->setFont(*font);
    bar.resize(900, 40);
    bar.show();
    std::optional<QRect> field;
    for (qint64 count : {1111, 8888, 4704, 1000}) {
        bar.controller().resultsDidReset(count, false, SearchQuery::Scope::all);
        bar.layout()->activate();
        EXPECT_EQ(bar.field()->geometry(), field.value_or(bar.field()->geometry())) << bar.countLabel()->text().toStdString();
        field = bar.field()->geometry();
    }
}

// The count keeps room for the catalogue's whole, which the first search counts, and for what a
// search under way shows: neither a smaller count, nor "Searching…", nor "200+ sounds" moves the field
// or the scopes, in whatever font.
TEST_F(SearchBarCount, TheHeaderStaysFromTheFirstCount) {
    bar.resize(900, 40);
    bar.show();
    bar.controller().resultsDidReset(123456, false, SearchQuery::Scope::all);
    bar.layout()->activate();
    const QRect field = bar.field()->geometry();
    const QRect count = bar.countLabel()->geometry();
    struct Step {
        qint64 count;
        bool searching;
    };
    for (const Step step : {Step{0, true}, Step{6, false}, Step{200, true}, Step{30, false}, Step{123456, false}}) {
        bar.controller().resultsDidReset(step.count, step.searching, SearchQuery::Scope::all);
        bar.layout()->activate();
        SCOPED_TRACE(bar.countLabel()->text().toStdString());
        EXPECT_EQ(bar.field()->geometry(), field);
        EXPECT_EQ(bar.countLabel()->geometry(), count);
    }
}

}  // namespace
}  // namespace lumeret
