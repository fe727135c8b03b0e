// SPDX-License-Identifier: MIT
// Handing the desktop module's services over: only a module of this very build is taken.
#include <gtest/gtest.h>

#include <string>

#include "app/Window.h"
#include "platform/system/Desktop.h"

namespace brixamo {
namespace {

TEST(DesktopModuleHandOver, AModuleOfAnotherBuildIsRefusedAndTheServicesStay) {
    const DesktopModule& linked = *brixamo_desktop_module();
    ASSERT_EQ(Window(), linked.window);
    DesktopModule older = linked;
    older.version = "0.9";
    DesktopModule otherTable = linked;
    otherTable.servicesSize -= sizeof(void*);
    DesktopModule otherWindow = linked;
    otherWindow.windowSize += sizeof(void*);
    for (const DesktopModule& module : {older, otherTable, otherWindow}) {
        std::string why;
        EXPECT_FALSE(UseDesktopModule(module, why));
        EXPECT_EQ(why, std::string("it was built for another program (Brixamo ") + module.version + ")");
        EXPECT_EQ(Window(), linked.window);
        EXPECT_EQ(Desktop(), linked.services);
    }
    std::string why;
    EXPECT_TRUE(UseDesktopModule(linked, why)) << why;
}

}  // namespace
}  // namespace brixamo
