// The power source as the system tells it: a generated /sys/class/power_supply tree, and UPower
// stand-ins on a private bus.
#include "platform/PowerSource.h"

#include "fixtures/PrivateSessionBus.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace lumeret {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in lumeret, the namespace
// around PowerSource. It makes a failed comparison print a word in place of a raw value.
void PrintTo(PowerSource::Supply supply, std::ostream* out) {
    *out << (supply == PowerSource::Supply::mains ? "mains" : "battery");
}

namespace {

using fixtures::TempDir;
using Supply = PowerSource::Supply;

// One entry of the supply tree: a folder name and its files, each as a file name with its content.
struct SupplyFolder {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
};

// The root is made even for an empty list, so a machine without supplies is an existing but empty
// folder, which is a different case from a missing one.
void writeTree(const std::filesystem::path& root, const std::vector<SupplyFolder>& supplies) {
    std::filesystem::create_directories(root);
    for (const SupplyFolder& supply : supplies) {
        std::filesystem::create_directories(root / supply.name);
        for (const auto& [file, content] : supply.files) std::ofstream(root / supply.name / file) << content;
    }
}

// The values end in a newline as sysfs attributes do, so the reader has to cope with it. Scope and
// presence mark a battery that powers the machine itself.
SupplyFolder battery(const std::string& name, const std::string& status) {
    return {name, {{"type", "Battery\n"}, {"status", status + "\n"}, {"present", "1\n"}, {"scope", "System\n"}}};
}

TEST(PowerSourceTest, ThePowerSupplyFolderTellsMainsOrBattery) {
    const SupplyFolder mainsOn{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}};
    const SupplyFolder mainsOff{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}};
    const SupplyFolder usbOn{"ucsi-source-psy-USBC000:001", {{"type", "USB\n"}, {"online", "1\n"}}};
    const SupplyFolder usbOff{"ucsi-source-psy-USBC000:002", {{"type", "USB\n"}, {"online", "0\n"}}};
    // Discharging, but with the scope Device: it powers the mouse and must not turn a desktop into
    // a machine on battery.
    const SupplyFolder mouse{"hidpp_battery_0", {{"type", "Battery\n"}, {"scope", "Device\n"}, {"status", "Discharging\n"}}};
    // Has no status at all; present 0 is what rules it out.
    const SupplyFolder emptyBay{"BAT1", {{"type", "Battery\n"}, {"present", "0\n"}}};
    struct Case {
        const char* name;
        std::vector<SupplyFolder> supplies;
        Supply expected;
    };
    // An online mains or USB entry settles the answer. With such entries present but offline the
    // answer is battery, even at status Full. Without them the battery status decides: Charging
    // and Full mean mains, Discharging and Unknown mean battery, and one discharging battery
    // outweighs another that is charging.
    for (const Case& c : std::vector<Case>{
             {"desktop without supplies", {}, Supply::mains},
             {"desktop with a wireless mouse on its battery", {mouse}, Supply::mains},
             {"empty battery bay", {emptyBay}, Supply::mains},
             {"laptop plugged in", {mainsOn, battery("BAT0", "Charging")}, Supply::mains},
             {"laptop plugged in, battery held at a threshold", {mainsOn, battery("BAT0", "Not charging")}, Supply::mains},
             {"laptop unplugged", {mainsOff, battery("BAT0", "Discharging")}, Supply::battery},
             {"unplugged while the battery still reads full", {mainsOff, battery("BAT0", "Full")}, Supply::battery},
             {"USB-C charger", {usbOn, mainsOff, battery("BAT0", "Charging")}, Supply::mains},
             {"USB-C port without a charger", {usbOff, battery("BAT0", "Discharging")}, Supply::battery},
             {"no mains entry, battery discharging", {battery("BAT0", "Discharging")}, Supply::battery},
             {"no mains entry, battery charging", {battery("BAT0", "Charging")}, Supply::mains},
             {"no mains entry, battery full", {battery("BAT0", "Full")}, Supply::mains},
             {"no mains entry, battery status unknown", {battery("BAT0", "Unknown")}, Supply::battery},
             {"no mains entry, one of two batteries discharging",
              {battery("BAT0", "Charging"), battery("BAT1", "Discharging")}, Supply::battery},
         }) {
        TempDir root;
        writeTree(root / "power_supply", c.supplies);
        EXPECT_EQ(PowerSource::fromPowerSupplyFolder(root / "power_supply"), c.expected) << c.name;
    }
    // A missing folder tells nothing, so the result is empty and not mains as for the empty folder
    // above.
    TempDir root;
    EXPECT_EQ(PowerSource::fromPowerSupplyFolder(root / "absent"), std::nullopt);
}

TEST(PowerSourceTest, UPowerIsAskedFirstAndTheFolderAnswersWithoutIt) {
    struct Case {
        const char* upower;  // nothing: no UPower on the bus
        SupplyFolder folder;
        std::optional<Supply> fromUPower;
        Supply expected;
    };
    const SupplyFolder mainsOn{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}};
    // In the last two rows the folder says the opposite of UPower, so the expected value shows
    // which source was used. In the first two UPower is absent and the folder answers.
    for (const Case& c : std::vector<Case>{
             {nullptr, mainsOn, std::nullopt, Supply::mains},
             {nullptr, battery("BAT0", "Discharging"), std::nullopt, Supply::battery},
             {"on-battery", mainsOn, Supply::battery, Supply::battery},
             {"on-mains", battery("BAT0", "Discharging"), Supply::mains, Supply::mains},
         }) {
        SCOPED_TRACE(c.upower ? c.upower : "no UPower");
        fixtures::PrivateSessionBus bus;
        ASSERT_TRUE(bus.available()) << bus.why();
        if (c.upower) ASSERT_TRUE(bus.startService({LUMERET_DESKTOP_BUS_STAND_IN, bus.address(), "upower", c.upower}));
        TempDir root;
        writeTree(root / "power_supply", {c.folder});
        PowerSource::Sources sources;
        // Both sources point at the generated ones, so the power state of the machine running the
        // test has no influence.
        sources.upowerBusAddress = QString::fromStdString(bus.address());
        sources.powerSupplyRoot = root / "power_supply";
        EXPECT_EQ(PowerSource::fromUPower(sources), c.fromUPower);
        EXPECT_EQ(PowerSource::current(sources), c.expected);
        // The prebuilder asks from its own queue's thread.
        EXPECT_EQ(std::async(std::launch::async, [&] { return PowerSource::current(sources); }).get(), c.expected);
    }
}

TEST(PowerSourceTest, NothingWhenNeitherSourceTells) {
    TempDir root;
    PowerSource::Sources sources;
    // Leaves UPower out; with the folder missing as well, there is no source left to answer.
    sources.askUPower = false;
    sources.powerSupplyRoot = root / "absent";
    EXPECT_EQ(PowerSource::current(sources), std::nullopt);
}

}  // namespace
}  // namespace lumeret
