// SPDX-License-Identifier: MIT
// Handing the tables over between the program and the desktop module: only a module of this very
// build is taken, and the module takes only hooks of its own shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Window.h"
#include "platform/desktop/Services.h"
#include "platform/system/Desktop.h"

namespace brixamo {
namespace {

bool refuseHooks(const ProgramHooks&) {
    return false;
}

TEST(DesktopModuleHandOver, AModuleOfAnotherBuildIsRefusedAndTheServicesStay) {
    const DesktopTable& linked = *brixamo_desktop_module();
    ASSERT_EQ(Desktop(), &linked);
    struct Row {
        const char* why;
        DesktopTable table;
    };
    std::vector<Row> rows(4, Row{"", linked});
    rows[0] = {"another release", linked};
    rows[0].table.build = "0.9";
    rows[1] = {"another version of the tables", linked};
    rows[1].table.version += 1;
    rows[2] = {"a table of another size", linked};
    rows[2].table.size -= sizeof(void*);
    rows[3] = {"a module that refuses the hooks", linked};
    rows[3].table.takeHooks = &refuseHooks;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        std::string why;
        EXPECT_FALSE(UseDesktopModule(row.table, why));
        EXPECT_EQ(why, std::string("it was built for another program (Brixamo ") + row.table.build + ")");
        EXPECT_EQ(Desktop(), &linked);
    }
    std::string why;
    EXPECT_TRUE(UseDesktopModule(linked, why)) << why;
}

TEST(DesktopModuleHandOver, TheModuleTakesOnlyHooksOfItsOwnShape) {
    const ProgramHooks mine = Program();
    ProgramHooks other = mine;
    other.version += 1;
    EXPECT_FALSE(TakeProgramHooks(other));
    other = mine;
    other.size += 8;
    EXPECT_FALSE(TakeProgramHooks(other));
    EXPECT_EQ(Program().cancel, mine.cancel) << "the hooks taken before stay";
    EXPECT_TRUE(TakeProgramHooks(mine));
}

}  // namespace
}  // namespace brixamo
