// SPDX-License-Identifier: MIT
// The table of the desktop module's window services.
#include "platform/desktop/Services.h"

namespace brixamo::desktop {

// Gathers the module's window, menu, text and caption functions into one table of pointers,
// through which a handle from handleOf, getDC or getSystemMenu can be passed on to the entries
// that take it.
const DesktopServices& Services() {
    // Designated initializers must follow the order in which DesktopServices declares its fields,
    // and a field left out here compiles without an entry of its own.
    static const DesktopServices table{
        .handleOf = &HandleOf,
        .widgetOf = &WidgetOf,
        .getWindowRect = &GetWindowRect,
        .systemParametersInfo = &SystemParametersInfoA,
        .moveWindow = &MoveWindow,
        .flashWindow = &FlashWindow,
        .getSystemMenu = &GetSystemMenu,
        .getMenuItemCount = &GetMenuItemCount,
        .getMenuItemID = &GetMenuItemID,
        .deleteMenu = &DeleteMenu,
        .drawMenuBar = &DrawMenuBar,
        .getDC = &GetDC,
        .widgetOfDC = &WidgetOfDC,
        .getTextExtentPoint32 = &GetTextExtentPoint32A,
        .pathCompactPath = &PathCompactPathA,
        .getWindowLong = &GetWindowLongA,
        .getParent = &GetParent,
        .showMessageBox = &ShowMessageBox,
        .setLabelCaption = &SetLabelCaption,
        .showPendingCaption = &ShowPendingCaption,
        .wholeCaption = &WholeCaption,
        .labelWidth = &LabelWidth,
        .labelDC = &LabelDC,
        .keepWindowAlive = &KeepWindowAlive,
    };
    // Every call yields this same object, so a caller may keep the reference but does not own it.
    return table;
}

}  // namespace brixamo::desktop
