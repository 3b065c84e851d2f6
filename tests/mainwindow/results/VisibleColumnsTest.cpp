/*
 * Exercises how the list of visible result columns is restored, changed and shown as checkboxes. A
 * stored preference goes through load, which yields an ordered list; toggle then edits that list
 * in place and writes the names back to the preferences. The picker tests join the two halves: a
 * box calls the callback, the callback calls toggle, and an accepted change returns to the boxes
 * through setSelected. The beep handler is set through a static call and outlives a test body, so
 * each test that installs one clears it at its end.
 */
#include "mainwindow/results/ColumnsPickerController.h"
#include "fixtures/AssistiveToggle.h"
#include "fixtures/Snapshots.h"
#include "mainwindow/results/VisibleColumns.h"

#include "platform/Preferences.h"
#include "platform/ui/Beep.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace lumeret;
using C = ResultColumn;

TEST(VisibleColumns, LoadRule) {
    // The defaults lack these three columns, so load appends them in this order even when nothing
    // is stored.
    const std::vector<ResultColumn> readdedTail{C::ucsCatID, C::ucsSubID, C::ucsIntExt};
    std::vector<ResultColumn> firstStart = VisibleColumns::defaultSet();
    firstStart.insert(firstStart.end(), readdedTail.begin(), readdedTail.end());
    struct Case {
        const char* name;
        // Empty means the preference is absent, which is distinct from a stored value that is an
        // empty list or of the wrong type.
        std::optional<QVariant> stored;
        std::vector<ResultColumn> columns;
    };
    // Names match by exact case and unknown ones are dropped; if none remains, the first-start
    // list is used. Otherwise stored order is kept and each missing column among the six ucs ones
    // and notes is appended. So "path", "waveform" keeps path and gains all seven, giving eight
    // columns.
    const Case cases[] = {
        {"first start", std::nullopt, firstStart},
        {"no column named", QVariant(QVariantList{"waveform", "Filename"}), firstStart},
        {"empty list", QVariant(QVariantList{}), firstStart},
        {"another type", QVariant(QStringLiteral("path")), firstStart},
        {"path and an unknown name", QVariant(QVariantList{"path", "waveform"}),
         {C::path, C::ucsCategory, C::ucsSubcategory, C::ucsCatID, C::ucsSubID, C::ucsFXName, C::ucsIntExt, C::notes}},
        {"hidden re-added column comes back at the end", QVariant(QVariantList{"notes", "filename", "ucsCategory",
                                                                               "ucsSubcategory", "ucsSubID",
                                                                               "ucsFXName", "ucsIntExt"}),
         {C::notes, C::filename, C::ucsCategory, C::ucsSubcategory, C::ucsSubID, C::ucsFXName, C::ucsIntExt,
          C::ucsCatID}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VisibleColumns::load(c.stored), c.columns) << c.name;
    }
    // Ten default columns plus the three appended ones.
    EXPECT_EQ(firstStart.size(), 13u);
}

TEST(VisibleColumns, MenuTags) {
    // Valid tags run from 0 to 23; a tag on either side of that range yields no column instead of
    // being clamped.
    EXPECT_EQ(VisibleColumns::columnForTag(0), C::filename);
    EXPECT_EQ(VisibleColumns::columnForTag(10), C::ucsCatID);
    EXPECT_EQ(VisibleColumns::columnForTag(23), C::useCount);
    EXPECT_FALSE(VisibleColumns::columnForTag(24));
    EXPECT_FALSE(VisibleColumns::columnForTag(-1));
}

TEST(VisibleColumns, ToggleAppendsRemovesAndGuardsTheLastColumn) {
    Preferences preferences{QString()};
    int beeps = 0;
    Beep::setHandlerForTesting([&] { ++beeps; });
    std::vector<ResultColumn> visible{C::filename, C::duration};
    EXPECT_TRUE(VisibleColumns::toggle(visible, C::path, preferences));
    EXPECT_EQ(visible, (std::vector<ResultColumn>{C::filename, C::duration, C::path}));
    EXPECT_EQ(preferences.object(VisibleColumns::key)->toList(), (QVariantList{"filename", "duration", "path"}));
    // Removing duration and then path leaves [filename], the state in which the next removal must
    // be refused.
    EXPECT_TRUE(VisibleColumns::toggle(visible, C::duration, preferences));
    EXPECT_TRUE(VisibleColumns::toggle(visible, C::path, preferences));
    EXPECT_EQ(beeps, 0);
    // A refusal returns false, beeps once and leaves both the list and the stored names as they
    // were.
    EXPECT_FALSE(VisibleColumns::toggle(visible, C::filename, preferences));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(visible, (std::vector<ResultColumn>{C::filename}));
    EXPECT_EQ(preferences.object(VisibleColumns::key)->toList(), (QVariantList{"filename"}));
    // The handler holds a reference to the local beeps counter, so it must be gone before this
    // test returns.
    Beep::setHandlerForTesting({});
}

// An assistive tool's Toggle changes the columns as a click does, and a refused one leaves the box on.
TEST(ColumnsPicker, AnAssistiveToolsToggleChangesTheColumns) {
    Preferences preferences{QString()};
    Beep::setHandlerForTesting([] {});
    std::vector<ResultColumn> visible{C::filename, C::duration};
    std::vector<ResultColumn> all(ResultColumn::allCases().begin(), ResultColumn::allCases().end());
    // The callback needs the picker that is still being constructed, so it goes through this
    // pointer, which must be set before any box is toggled.
    ColumnsPickerController* pickerPtr = nullptr;
    ColumnsPickerController picker(all, visible, [&](ResultColumn column) {
        // After a refusal setSelected is not called, so a box that stays on was not restored from
        // here.
        if (VisibleColumns::toggle(visible, column, preferences)) {
            pickerPtr->setSelected(visible);
        }
    });
    pickerPtr = &picker;
    ASSERT_TRUE(fixtures::toggleAsAnAssistiveToolDoes(picker.checkbox(C::path)));
    EXPECT_EQ(visible, (std::vector<ResultColumn>{C::filename, C::duration, C::path}));
    EXPECT_TRUE(picker.checkbox(C::path)->isChecked());
    ASSERT_TRUE(fixtures::toggleAsAnAssistiveToolDoes(picker.checkbox(C::duration)));
    ASSERT_TRUE(fixtures::toggleAsAnAssistiveToolDoes(picker.checkbox(C::filename)));
    EXPECT_EQ(visible, (std::vector<ResultColumn>{C::path}));
    // The helper returns true here as well, so its result does not tell whether the columns
    // changed; the list and the boxes have to be checked separately.
    ASSERT_TRUE(fixtures::toggleAsAnAssistiveToolDoes(picker.checkbox(C::path)));  // the last one: refused
    EXPECT_EQ(visible, (std::vector<ResultColumn>{C::path}));
    for (const ResultColumn column : all) {
        EXPECT_EQ(picker.checkbox(column)->isChecked(), column == C::path) << column.title().toStdString();
    }
    Beep::setHandlerForTesting({});
}

TEST(ColumnsPicker, RefusedUncheckKeepsTheBoxOnAndPngIsWritten) {
    Preferences preferences{QString()};
    Beep::setHandlerForTesting([] {});
    std::vector<ResultColumn> visible{C::filename};
    std::vector<ResultColumn> all(ResultColumn::allCases().begin(), ResultColumn::allCases().end());
    ColumnsPickerController* pickerPtr = nullptr;
    ColumnsPickerController picker(all, visible, [&](ResultColumn column) {
        if (VisibleColumns::toggle(visible, column, preferences)) {
            pickerPtr->setSelected(visible);
        }
    });
    pickerPtr = &picker;
    EXPECT_EQ(picker.windowTitle(), "Columns");
    EXPECT_EQ(picker.size(), QSize(250, 420));
    EXPECT_TRUE(picker.windowFlags() & Qt::Tool);

    QCheckBox* filename = picker.checkbox(C::filename);
    ASSERT_TRUE(filename);
    EXPECT_TRUE(filename->isChecked());
    filename->click();  // the last visible column: refused
    EXPECT_TRUE(filename->isChecked());
    EXPECT_EQ(visible, (std::vector<ResultColumn>{C::filename}));

    picker.checkbox(C::useCount)->click();  // shown at the right end
    EXPECT_TRUE(picker.checkbox(C::useCount)->isChecked());
    EXPECT_EQ(visible, (std::vector<ResultColumn>{C::filename, C::useCount}));
    // The same box that was refused above can now be cleared, because useCount is still visible.
    picker.checkbox(C::filename)->click();
    EXPECT_FALSE(picker.checkbox(C::filename)->isChecked());
    picker.toggle(99);  // a tag outside the columns
    EXPECT_EQ(visible, (std::vector<ResultColumn>{C::useCount}));
    EXPECT_EQ(picker.checkbox(C::ucsIntExt)->text(), "Int / Ext");

    // Fills the picker with the thirteen first-start columns for the picture, in place of the
    // single one left by the steps above.
    picker.setSelected(VisibleColumns::load(std::nullopt));
    picker.present();
    // Lets pending show and layout events run before the window is grabbed.
    QCoreApplication::processEvents();
    const QImage image = picker.grab().toImage();
    // The grabbed image is measured in device pixels: at a ratio of 2 it is 500 by 840, which
    // divides back to 250 by 420.
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(250, 420));
    EXPECT_TRUE(image.save(fixtures::snapshotPath(QStringLiteral("columns-picker.png"))));
    Beep::setHandlerForTesting({});
}
