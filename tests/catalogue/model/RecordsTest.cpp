/*
 * Pins what the catalogue's small value types give back: joined search text, JSON, raw names and
 * titles, error messages and equality. Each test builds its values in memory and shares nothing
 * with the others, so they can run in any order. Much of it is about near misses, such as an empty
 * field against an absent one, a raw name in the wrong case, or one accented word in two Unicode
 * spellings.
 */
#include "catalogue/model/AudioRecord.h"
#include "catalogue/DatabaseError.h"
#include "catalogue/model/ResultColumn.h"
#include "catalogue/search/SearchQuery.h"
#include "catalogue/model/SoundMetadata.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>

namespace lumeret {
namespace {

TEST(SoundMetadataTest, SearchableTextJoinsPresentFieldsInFieldOrder) {
    SoundMetadata none;
    EXPECT_EQ(none.searchableText(), QString());

    // The keywords are assigned first and still come second, because the order is that of the
    // fields and not of the assignments.
    SoundMetadata dog;
    dog.keywords = QStringLiteral("dog bark");
    dog.fxName = QStringLiteral("Dog");
    EXPECT_EQ(dog.searchableText(), QStringLiteral("Dog dog bark"));

    SoundMetadata gaps;
    // Assigning a null QString makes the field present but empty, which is not the same as leaving
    // it unassigned. Four fields are present here, so three separators are written: one before the
    // "n" and two after it.
    gaps.category = QString();
    gaps.notes = QStringLiteral("n");
    gaps.designer = QString();
    gaps.microphone = QString();
    // Empty fields keep their place: leading space, two spaces together, trailing space.
    EXPECT_EQ(gaps.searchableText(), QStringLiteral(" n  "));
}

TEST(SoundMetadataTest, JsonRoundTripsAndOmitsAbsentFields) {
    SoundMetadata metadata;
    metadata.category = QStringLiteral("DOORS");
    metadata.catID = QStringLiteral("DOORWood");
    // Present but empty again. It must be written, and not as null, since a reader that found it
    // missing or null would give back an absent field and the round trip would not compare equal.
    metadata.notes = QString();
    const QString json = metadata.toJson();
    EXPECT_FALSE(json.contains(QLatin1String("null")));
    EXPECT_FALSE(json.contains(QLatin1String("keywords")));
    EXPECT_EQ(SoundMetadata::fromJson(json), metadata);
    EXPECT_EQ(SoundMetadata().toJson(), QStringLiteral("{}"));
}

TEST(SoundMetadataTest, JsonReadingCases) {
    struct Case {
        const char* json;
        bool readable;
        std::optional<QString> category;
    };
    // Unknown keys are passed over and a null counts as absent, but one known field of the wrong
    // type makes the whole text unreadable, as does anything that is not a JSON object.
    const Case cases[] = {
        {"{}", true, std::nullopt},
        {R"({"category":"AMB","other":5})", true, QStringLiteral("AMB")},
        {R"({"category":null})", true, std::nullopt},
        {R"({"notes":"x","category":"B"})", true, QStringLiteral("B")},
        {R"({"category":5})", false, std::nullopt},
        {R"({"notes":["a"]})", false, std::nullopt},
        {"[]", false, std::nullopt},
        {"not json", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = SoundMetadata::fromJson(QString::fromUtf8(c.json));
        // Stops at the first case whose readability is wrong. The check below then skips the
        // unreadable cases, which have no category to compare.
        ASSERT_EQ(decoded.has_value(), c.readable);
        if (decoded) {
            EXPECT_EQ(decoded->category, c.category);
        }
    }
}

TEST(ResultColumnTest, RawValuesTitlesAndOrder) {
    const auto& all = ResultColumn::allCases();
    ASSERT_EQ(all.size(), 24u);
    EXPECT_EQ(all.front().rawValue(), QStringLiteral("filename"));
    EXPECT_EQ(all.back().rawValue(), QStringLiteral("useCount"));
    EXPECT_EQ(ResultColumn(ResultColumn::useCount).title(), QStringLiteral("Uses"));
    EXPECT_EQ(ResultColumn(ResultColumn::ucsIntExt).title(), QStringLiteral("Int / Ext"));
    // Collects the raw values to show that no two columns share one: a duplicate would leave fewer
    // than 24 in the set.
    QSet<QString> raw;
    for (size_t i = 0; i < all.size(); ++i) {
        // A column's enum value is also its position in allCases, so inserting or moving a column
        // in one place without the other fails here.
        EXPECT_EQ(static_cast<size_t>(all[i].value()), i);
        EXPECT_EQ(ResultColumn::fromRawValue(all[i].rawValue()), all[i]);
        raw.insert(all[i].rawValue());
    }
    EXPECT_EQ(raw.size(), 24);

    EXPECT_EQ(ResultColumn::fromRawValue(QStringLiteral("ucsCatID")), ResultColumn(ResultColumn::ucsCatID));
    EXPECT_EQ(ResultColumn(ResultColumn::ucsCatID).title(), QStringLiteral("Cat ID"));
    // Raw values are matched exactly, including case; an unknown one gives nullopt and not a
    // default column.
    EXPECT_EQ(ResultColumn::fromRawValue(QStringLiteral("Filename")), std::nullopt);
    EXPECT_EQ(ResultColumn::fromRawValue(QStringLiteral("ucscatid")), std::nullopt);
    // The hash is that of the raw value's string.
    EXPECT_EQ(qHash(ResultColumn(ResultColumn::path)), qHash(QStringLiteral("path")));
}

TEST(SearchQueryTest, SortAndScopeRawValues) {
    EXPECT_EQ(SearchQuery::scopeFromRawValue(QStringLiteral("favorites")), SearchQuery::Scope::favorites);
    EXPECT_EQ(SearchQuery::scopeFromRawValue(QStringLiteral("favourites")), std::nullopt);
    EXPECT_EQ(SearchQuery::sortFromRawValue(QStringLiteral("modified")), SearchQuery::Sort::modified);
    EXPECT_EQ(SearchQuery::sortFromRawValue(QStringLiteral("Modified")), std::nullopt);
    // The positions in these lists are pinned too: the first sort is relevance and the third scope
    // is recent.
    EXPECT_EQ(SearchQuery::rawValue(SearchQuery::allSorts()[0]), QStringLiteral("relevance"));
    EXPECT_EQ(SearchQuery::rawValue(SearchQuery::allScopes()[2]), QStringLiteral("recent"));
}

// The first spelling holds ñ as one code unit and the second as n followed by a combining tilde,
// four units against five. A plain QString comparison would call them different, so equality has
// to go by canonical equivalence. The library IDs are then changed alone to show that they count
// as well.
TEST(SearchQueryTest, EqualityComparesTextCanonically) {
    SearchQuery a;
    a.text = QStringLiteral("ba\u00F1o");
    SearchQuery b = a;
    b.text = QStringLiteral("ban\u0303o");
    EXPECT_EQ(a, b);
    b.libraryIDs = {1};
    EXPECT_NE(a, b);
}

// The factory takes the primary code and then the extended one, and the message shows only the
// primary. SQLite keeps the primary code in the low eight bits of the extended: 1038 is 4 * 256 +
// 14, and 2067 is 8 * 256 + 19.
TEST(DatabaseErrorTest, Descriptions) {
    EXPECT_EQ(DatabaseError::sqlite(DatabaseError::Stage::open, 14, 1038).userMessage(),
              QStringLiteral("Index operation open failed (SQLite 14)."));
    EXPECT_EQ(DatabaseError::sqlite(DatabaseError::Stage::prepare, 1, 1).userMessage(),
              QStringLiteral("Index operation prepare failed (SQLite 1)."));
    EXPECT_EQ(DatabaseError::open(QStringLiteral("Could not open.")).userMessage(),
              QStringLiteral("Could not open."));
    EXPECT_STREQ(DatabaseError::sqlite(DatabaseError::Stage::execute, 19, 2067).what(),
                 "Index operation execute failed (SQLite 19).");
}

TEST(AudioRecordTest, EqualityCoversMutableFieldsAndNaN) {
    AudioRecord a;
    a.path = QStringLiteral("/x/caf\u00E9.wav");
    AudioRecord b = a;
    // The same name with é as one character and as e plus a combining accent counts as one path,
    // so the change of useCount below is the only difference left.
    b.path = QStringLiteral("/x/cafe\u0301.wav");
    EXPECT_EQ(a, b);
    b.useCount = 1;
    EXPECT_NE(a, b);
    // NaN is unequal to itself, and the record's equality passes that on: a record with such a
    // duration does not even equal itself, so code must not rely on finding it by comparison.
    AudioRecord c = a;
    c.duration = std::nan("");
    EXPECT_NE(c, c);
}

}  // namespace
}  // namespace lumeret
