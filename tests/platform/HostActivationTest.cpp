#include "platform/HostActivity.h"
#include "platform/HostWindowControl.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumeret {
namespace {

const QStringList proTools = {QStringLiteral("com.avid.ProTools"), QStringLiteral("com.avid.protools")};

TEST(HostActivation, TheHostIsChosenByIdentifierIgnoringCase) {
    struct Row {
        const char* name;
        QStringList running;  // identifiers the running test knows, in any case
        QStringList wanted;
        std::optional<QString> activated;
    };
    const std::vector<Row> rows = {
        {"upper-case identifier", {"COM.AVID.PROTOOLS"}, proTools, QStringLiteral("com.avid.ProTools")},
        {"not running", {}, proTools, std::nullopt},
        {"only a name containing the host's name", {"com.example.protools-helper"}, proTools, std::nullopt},
        {"first wanted identifier that runs", {"com.cockos.reaper", "com.avid.protools"},
         {"com.cockos.reaper", "com.avid.ProTools"}, QStringLiteral("com.cockos.reaper")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostActivity activity([running = row.running](const QString& identifier) {
            return running.contains(identifier, Qt::CaseInsensitive);
        });
        QStringList activated;
        activity.setActivator([&](const QString& identifier) { activated << identifier; });
        EXPECT_EQ(activity.activate(row.wanted), row.activated);
        EXPECT_EQ(activated, row.activated ? QStringList {*row.activated} : QStringList {});
    }
}

TEST(HostActivation, TheConfiguredCommandGetsTheIdentifier) {
    ::unsetenv(HostActivity::activationCommandVariable);
    EXPECT_TRUE(HostActivity::activationCommand(QStringLiteral("com.avid.ProTools")).isEmpty());
    ::setenv(HostActivity::activationCommandVariable, "\"/opt/raise host\" --window", 1);
    EXPECT_EQ(HostActivity::activationCommand(QStringLiteral("com.avid.ProTools")),
              (QStringList {"/opt/raise host", "--window", "com.avid.ProTools"}));
    ::unsetenv(HostActivity::activationCommandVariable);
}

TEST(HostActivation, WithoutACommandNothingHappensButTheTargetIsNamed) {
    ::unsetenv(HostActivity::activationCommandVariable);
    HostActivity activity([](const QString&) { return true; });
    EXPECT_EQ(activity.activate(proTools), QStringLiteral("com.avid.ProTools"));
}

TEST(HostWindowControlTest, TheDesktopCannotTellUnlessAProviderKnows) {
    HostWindowControl::setProvider({});
    EXPECT_EQ(HostWindowControl::frontmost(QStringLiteral("com.avid.ProTools")), HostWindowControl::Frontmost::unknown);
    HostWindowControl::setProvider([](const QString& id) -> std::optional<bool> {
        if (id == QLatin1String("com.cockos.reaper")) return std::nullopt;
        return id == QLatin1String("com.avid.ProTools");
    });
    EXPECT_EQ(HostWindowControl::frontmost(QStringLiteral("com.avid.ProTools")), HostWindowControl::Frontmost::yes);
    EXPECT_EQ(HostWindowControl::frontmost(QStringLiteral("com.example")), HostWindowControl::Frontmost::no);
    EXPECT_EQ(HostWindowControl::frontmost(QStringLiteral("com.cockos.reaper")), HostWindowControl::Frontmost::unknown);
    HostWindowControl::setProvider({});
}

}  // namespace
}  // namespace lumeret
