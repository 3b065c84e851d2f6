/*
 * Checks the typed waveform preferences on top of the key-value store: reading turns missing or
 * unusable values into defaults, and writing stores a value and then posts a notification that
 * carries its key. The last test joins both halves, following the setters to their observers and
 * then through a file that a second store opens.
 */
#include "audition/waveform/WaveformPreferences.h"

#include "fixtures/TempDir.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <gtest/gtest.h>

namespace lumeret {
namespace {

namespace WP = WaveformPreferences;

// Collects the key from each didChange notification in order of arrival. The callback holds this,
// so the destructor must remove the observer from the shared notification centre, which outlives
// the listener.
class ChangeListener {
public:
    ChangeListener() {
        token_ = NotificationCenter::defaultCenter().addObserver(
            WP::didChange, [this](const NotificationCenter::Notification& n) { objects.push_back(WP::changedObject(n.userInfo)); });
    }
    ~ChangeListener() { NotificationCenter::defaultCenter().removeObserver(token_); }
    std::vector<QString> objects;

private:
    NotificationCenter::Token token_;
};

TEST(WaveformPreferencesTest, DefaultsWhenNothingIsStored) {
    Preferences store{QString()};
    EXPECT_EQ(WP::accuracy(store), WP::Accuracy::exact);
    EXPECT_EQ(WP::resolution(store), WP::Resolution::high);
    EXPECT_EQ(WP::display(store), WP::Display::peak);
    EXPECT_EQ(WP::scale(store), WP::Scale::linear);
    // This is 1024 MB at 1,048,576 bytes each.
    EXPECT_EQ(WP::cacheLimitBytes(store), 1'073'741'824);
    EXPECT_FALSE(WP::prebuildWhenIdle(store));
}

TEST(WaveformPreferencesTest, UnknownValuesFallBack) {
    Preferences store{QString()};
    store.set(WP::accuracyKey, QStringLiteral("nonsense"));
    store.set(WP::resolutionKey, QStringLiteral("nonsense"));
    store.set(WP::displayKey, QStringLiteral("PEAK"));
    // A value of the wrong type, a bool in place of a text, falls back just as an unknown word
    // does.
    store.set(WP::scaleKey, true);
    EXPECT_EQ(WP::accuracy(store), WP::Accuracy::exact);
    EXPECT_EQ(WP::resolution(store), WP::Resolution::high);
    EXPECT_EQ(WP::display(store), WP::Display::peak);
    EXPECT_EQ(WP::scale(store), WP::Scale::linear);

    struct Case {
        qint64 stored;
        int64_t bytes;
    };
    // 256, 1024 and 4096 are accepted. 512 would be 536,870,912 bytes but is replaced by 1024, as
    // are 0 and a negative number. 4096 MB no longer fits into 32 bits, so the byte count needs
    // int64_t.
    for (const Case& c : std::vector<Case>{{256, 268'435'456}, {1024, 1'073'741'824}, {4096, 4'294'967'296},
                                           {512, 1'073'741'824}, {0, 1'073'741'824}, {-256, 1'073'741'824}}) {
        store.set(WP::cacheLimitKey, QVariant::fromValue(c.stored));
        EXPECT_EQ(WP::cacheLimitBytes(store), c.bytes) << c.stored;
    }
}

TEST(WaveformPreferencesTest, ResolutionProperties) {
    std::vector<QString> titles;
    std::vector<int64_t> bases;
    std::vector<int64_t> previews;
    // The lists are compared by position, so the order of allResolutions is fixed here too: each
    // step halves the samples per bin, from 512 to 256 to 128.
    for (const auto resolution : WP::allResolutions) {
        titles.push_back(WP::title(resolution));
        bases.push_back(WP::baseSamplesPerBin(resolution));
        previews.push_back(WP::previewBins(resolution));
    }
    EXPECT_EQ(titles, (std::vector<QString>{"Draft", "High", "Studio"}));
    EXPECT_EQ(bases, (std::vector<int64_t>{512, 256, 128}));
    EXPECT_EQ(previews, (std::vector<int64_t>{600, 1200, 3600}));
    EXPECT_EQ(WP::columnsPerPixel(WP::Resolution::maximum), 2.0);
    EXPECT_EQ(WP::zoomLimit(WP::Resolution::standard), 64.0);
    // maximum yields no value here, so callers must check the optional before reading it.
    EXPECT_FALSE(WP::zoomLimit(WP::Resolution::maximum).has_value());
}

TEST(WaveformPreferencesTest, SettersStoreThenPostTheirKeyOnce) {
    fixtures::TempDir dir;
    const QString file = QString::fromStdString((dir / "preferences.json").string());
    ChangeListener listener;
    {
        Preferences store(file);
        std::vector<QString> seenOnPost;
        // The observer reads the store during delivery, which would show the old value if a setter
        // posted before storing. It is removed after one setter, so seenOnPost holds a single
        // value.
        const auto token = NotificationCenter::defaultCenter().addObserver(WP::didChange, [&](const auto&) {
            seenOnPost.push_back(WP::rawValue(WP::accuracy(store)));
        });
        WP::setAccuracy(WP::Accuracy::fastPreview, store);
        NotificationCenter::defaultCenter().removeObserver(token);
        EXPECT_EQ(seenOnPost, std::vector<QString>{"fastPreview"});  // observers read the new value

        WP::setResolution(WP::Resolution::maximum, store);
        WP::setDisplay(WP::Display::peakAndRMS, store);
        WP::setScale(WP::Scale::logarithmic, store);
        WP::setCacheLimitMB(4096, store);
        WP::setPrebuildWhenIdle(true, store);
    }
    // The whole list is compared, so a setter that posted twice or under another key would fail
    // here.
    EXPECT_EQ(listener.objects, (std::vector<QString>{WP::accuracyKey, WP::resolutionKey, WP::displayKey, WP::scaleKey,
                                                       WP::cacheLimitKey, WP::prebuildWhenIdleKey}));
    // The first store is gone by now, so the values must come from the file it left behind.
    Preferences reopened(file);
    EXPECT_EQ(WP::accuracy(reopened), WP::Accuracy::fastPreview);
    EXPECT_EQ(WP::resolution(reopened), WP::Resolution::maximum);
    EXPECT_EQ(WP::display(reopened), WP::Display::peakAndRMS);
    EXPECT_EQ(WP::scale(reopened), WP::Scale::logarithmic);
    EXPECT_EQ(WP::cacheLimitBytes(reopened), 4'294'967'296);
    EXPECT_TRUE(WP::prebuildWhenIdle(reopened));
    // The file holds the raw value and not one of the titles Draft, High or Studio, so rewording a
    // title doesn't affect saved settings.
    EXPECT_EQ(reopened.string(WP::resolutionKey), QStringLiteral("maximum"));
}

}  // namespace
}  // namespace lumeret
