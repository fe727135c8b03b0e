// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "platform/desktop/X11Frame.h"

namespace brixamo::x11 {
namespace {

TEST(MotifHints, OnlyWhatTheFlagsNameIsOffered) {
    constexpr Qt::WindowFlags kCaption = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    const struct {
        const char* name;
        Qt::WindowFlags flags;
        bool resizable;
        std::uint32_t functions, decorations;
    } cases[] = {
        {"caption only, fixed size", kCaption, false, kMwmFuncMove, kMwmDecorBorder | kMwmDecorTitle},
        {"resizable", kCaption, true, kMwmFuncMove | kMwmFuncResize,
         kMwmDecorBorder | kMwmDecorTitle | kMwmDecorResizeHandle},
        {"close without a menu", kCaption | Qt::WindowCloseButtonHint, false, kMwmFuncMove | kMwmFuncClose,
         kMwmDecorBorder | kMwmDecorTitle},
        {"a system menu without close is no menu", kCaption | Qt::WindowSystemMenuHint, false, kMwmFuncMove,
         kMwmDecorBorder | kMwmDecorTitle},
        {"every button",
         kCaption | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint, true,
         kMwmFuncMove | kMwmFuncResize | kMwmFuncMinimize | kMwmFuncMaximize | kMwmFuncClose,
         kMwmDecorBorder | kMwmDecorTitle | kMwmDecorResizeHandle | kMwmDecorMenu | kMwmDecorMinimize |
             kMwmDecorMaximize},
        {"no caption", Qt::Dialog | Qt::CustomizeWindowHint, false, kMwmFuncMove, kMwmDecorBorder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MotifHints h = motifHintsFor(c.flags, c.resizable);
        // Both fields are named, or a manager would take the decorations for "all".
        EXPECT_EQ(h.flags, kMwmHintsFunctions | kMwmHintsDecorations);
        EXPECT_EQ(h.functions, c.functions);
        EXPECT_EQ(h.decorations, c.decorations);
    }
}

}  // namespace
}  // namespace brixamo::x11
