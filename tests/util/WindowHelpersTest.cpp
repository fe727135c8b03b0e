// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QDialog>
#include <QWidget>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "platform/desktop/Services.h"
#include "platform/system/modApi.h"
#include "util/modApiUtils.h"

namespace brixamo {
namespace {

// Rectangles of made-up windows and a work area whose queries can fail one by one.
class PlacementFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        placement.getWindowRect = [this](HWND window, RECT* rect) {
            const auto it = rects.find(window);
            if (it == rects.end()) return 0;
            *rect = it->second;
            return 1;
        };
        placement.getWorkArea = [this](RECT* rect) {
            const bool ok = workAreaQueries < workAreaAnswers.size() && workAreaAnswers[workAreaQueries];
            ++workAreaQueries;
            if (!ok) return 0;
            *rect = area;
            return 1;
        };
        placement.moveWindow = [this](HWND window, std::int32_t x, std::int32_t y, std::int32_t w,
                                      std::int32_t h) {
            moved.push_back({window, x, y, w, h});
            return 1;
        };
        SetPlacementDouble(&placement);
    }
    void TearDown() override { SetPlacementDouble(nullptr); }

    struct Move {
        HWND window;
        std::int32_t x, y, width, height;
    };
    static constexpr HWND kWindow = 11, kReference = 22;
    PlacementDouble placement;
    std::map<HWND, RECT> rects;
    RECT area{0, 0, 800, 600};
    std::vector<bool> workAreaAnswers{true, true};
    std::size_t workAreaQueries = 0;
    std::vector<Move> moved;
};

TEST_F(PlacementFixture, CenterWindowArithmetic) {
    const struct {
        const char* name;
        RECT window;
        std::optional<RECT> reference;
        RECT area;
        std::int32_t x, y;
    } rows[] = {
        {"no reference: centred on the work area",
         {10, 10, 410, 310},
         std::nullopt,
         {0, 0, 800, 600},
         200,
         150},
        // Task bar on the left: the area ends at 900, so a window ending there fits.
        {"fits against the right edge of an area that starts right of 0",
         {0, 0, 400, 300},
         RECT{500, 100, 900, 500},
         {100, 0, 900, 600},
         500,
         150},
        // Two monitors, the primary on the right: its work area begins at 1280.
        {"centred on a primary monitor right of another",
         {0, 0, 422, 125},
         std::nullopt,
         {1280, 0, 2560, 1024},
         1709,
         449},
        {"a box over a window on the other monitor is pulled onto the area",
         {0, 0, 300, 120},
         RECT{100, 100, 500, 400},
         {1280, 0, 2560, 1024},
         1280,
         190},
        {"past the far edges of an area below and right of the origin",
         {0, 0, 300, 200},
         RECT{2400, 900, 2700, 1100},
         {1280, 100, 2560, 1024},
         2260,
         824},
        {"larger than an area not at the origin ends at its far edges",
         {0, 0, 1400, 1100},
         std::nullopt,
         {1280, 50, 2560, 1024},
         1160,
         -76},
        {"wider and taller than the area", {0, 0, 1000, 700}, std::nullopt, {0, 0, 800, 600}, -200, -100},
        {"exactly as wide stays at 0", {0, 0, 800, 300}, std::nullopt, {0, 0, 800, 600}, 0, 150},
        {"odd difference truncates", {0, 0, 50, 40}, RECT{0, 0, 101, 40}, {0, 0, 800, 600}, 25, 0},
        {"negative difference truncates toward zero, then 0",
         {0, 0, 101, 40},
         RECT{0, 0, 50, 40},
         {0, 0, 800, 600},
         0,
         0},
        {"ending exactly at the limit stays",
         {0, 0, 200, 100},
         RECT{600, 500, 800, 600},
         {0, 0, 800, 600},
         600,
         500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rects = {{kWindow, row.window}};
        if (row.reference) rects[kReference] = *row.reference;
        area = row.area;
        workAreaQueries = 0;
        moved.clear();
        CenterWindow(kWindow, row.reference ? kReference : 0);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(moved[0].window, kWindow);
        EXPECT_EQ(moved[0].x, row.x);
        EXPECT_EQ(moved[0].y, row.y);
        EXPECT_EQ(moved[0].width, row.window.right - row.window.left);  // the size never changes
        EXPECT_EQ(moved[0].height, row.window.bottom - row.window.top);
    }
}

TEST_F(PlacementFixture, CenterWindowFailures) {
    CenterWindow(kWindow, 0);  // the window's own rectangle is unknown
    EXPECT_TRUE(moved.empty());

    rects = {{kWindow, RECT{0, 0, 1000, 100}}};
    workAreaAnswers = {false};
    CenterWindow(kWindow, 0);  // neither a reference nor a work area
    EXPECT_TRUE(moved.empty());

    // The second query fails: centred, clamped to 0, but not kept inside the area.
    workAreaAnswers = {true, false};
    workAreaQueries = 0;
    CenterWindow(kWindow, 0);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].x, 0);
    EXPECT_EQ(moved[0].y, 250);
}

std::vector<std::uint32_t> itemsOf(HWND window) {
    const HMENU menu = GetSystemMenu(window, 0);
    const std::int32_t count = GetMenuItemCount(menu);
    std::vector<std::uint32_t> ids;
    ids.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (std::int32_t i = 0; i < count; ++i) ids.push_back(GetMenuItemID(menu, i));
    return ids;
}

bool hasCloseButton(const QWidget& w) {
    return w.windowFlags().testFlag(Qt::WindowCloseButtonHint);
}

// A real window whose manager adds a frame: the whole rectangle is centred, and the client area
// sits inside it, also before the window is shown (when only the manager knows the frame).
TEST(CenterWindow, CentresTheFrameTheWindowManagerAdds) {
    QDialog window;
    window.setFixedSize(412, 91);
    PlacementDouble placement;
    placement.getWorkArea = [](RECT* rect) {
        *rect = RECT{0, 0, 1280, 800};
        return 1;
    };
    placement.frameMargins = [](HWND) { return QMargins(5, 29, 5, 5); };  // left, top, right, bottom
    SetPlacementDouble(&placement);
    CenterWindow(HandleOf(&window), 0);
    RECT frame{};
    const std::int32_t got = GetWindowRect(HandleOf(&window), &frame);
    SetPlacementDouble(nullptr);
    ASSERT_EQ(got, 1);
    // The frame is 422 x 125: (1280 - 422) / 2 = 429 and (800 - 125) / 2 = 337.
    EXPECT_EQ(frame.left, 429);
    EXPECT_EQ(frame.top, 337);
    EXPECT_EQ(frame.right - frame.left, 422);
    EXPECT_EQ(frame.bottom - frame.top, 125);
    EXPECT_EQ(window.geometry(), QRect(434, 366, 412, 91));
}

TEST(EnableCloseMenu, RemovesTheLastTwoItemsWhenThereAreEnough) {
    const struct {
        std::vector<std::uint32_t> before;  // trimmed from a dialog's Move, separator, Close
        std::vector<std::uint32_t> after;
    } rows[] = {
        {{SC_MOVE}, {SC_MOVE}},
        {{SC_MOVE, SC_CLOSE}, {SC_MOVE}},
        {{SC_MOVE, kMenuSeparator, SC_CLOSE}, {SC_MOVE}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.before.size());
        QDialog dialog;
        dialog.setFixedSize(200, 100);  // a fixed dialog, like a message box
        const HWND window = HandleOf(&dialog);
        const HMENU menu = GetSystemMenu(window, 0);
        ASSERT_EQ(itemsOf(window), (std::vector<std::uint32_t>{SC_MOVE, kMenuSeparator, SC_CLOSE}));
        if (row.before.size() < 3) DeleteMenu(menu, 1, MF_BYPOSITION);
        if (row.before.size() < 2) DeleteMenu(menu, 1, MF_BYPOSITION);
        ASSERT_EQ(itemsOf(window), row.before);
        ASSERT_TRUE(hasCloseButton(dialog));  // deleting items alone does not redraw the caption
        EnableCloseMenu(window, false);
        EXPECT_EQ(itemsOf(window), row.after);
        // The caption is redrawn on every path, so the button follows the menu.
        EXPECT_FALSE(hasCloseButton(dialog));
    }
}

TEST(EnableCloseMenu, FullMenuLosesCloseAndRestoreBringsItBack) {
    QWidget top;
    const HWND window = HandleOf(&top);
    EnableCloseMenu(window, false);
    EXPECT_EQ(itemsOf(window),
              (std::vector<std::uint32_t>{SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}));
    EXPECT_FALSE(hasCloseButton(top));
    EnableCloseMenu(window, true);
    EXPECT_EQ(itemsOf(window).back(), SC_CLOSE);
    EXPECT_TRUE(hasCloseButton(top));
}

TEST(EnableCloseMenu, WindowWithoutSystemMenuIsLeftAlone) {
    QWidget bare(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    const HWND window = HandleOf(&bare);
    EXPECT_EQ(GetSystemMenu(window, 0), 0u);
    EnableCloseMenu(window, false);
    EXPECT_EQ(bare.windowFlags(), Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    EnableCloseMenu(0, false);  // no window at all
}

}  // namespace
}  // namespace brixamo
