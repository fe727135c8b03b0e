// SPDX-License-Identifier: MIT
#pragma once
// The program's view of the system services it calls, in the shape the code above expects: window,
// device-context and hook handles are 32-bit values, text crosses in the locale's 8-bit form, and
// truth values are non-zero for success. Here they are provided over POSIX and Qt; the window
// services by the desktop module when one is loaded (Desktop.h), and without it they name nothing.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Handles.h"

namespace brixamo {

// ---- System constants ----------------------------------------------------------------------------

inline constexpr std::uint32_t MAX_PATH = 260;  // bytes of a path, its terminating zero included
inline constexpr std::uint32_t NO_ERROR = 0;

// ---- Kernel and shell: files, folders, version (Kernel.cpp) -----------------------------------------------

struct SECURITY_ATTRIBUTES {
    std::uint32_t nLength;
    void* lpSecurityDescriptor;  // null: the default permissions of a new folder
    std::int32_t bInheritHandle;
};

struct OSVERSIONINFOA {
    std::uint32_t dwOSVersionInfoSize;
    std::uint32_t dwMajorVersion;
    std::uint32_t dwMinorVersion;
    std::uint32_t dwBuildNumber;
    std::uint32_t dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record is 148 bytes");

std::int32_t PathFileExistsA(const char* path);   // non-zero when anything exists at path
std::int32_t PathIsDirectoryA(const char* path);  // non-zero for an existing folder, trailing "/" or not
// One level. A failure leaves the folder and the system's reason as the thread's last error.
std::int32_t CreateDirectoryA(const char* path, const SECURITY_ATTRIBUTES* attributes);
std::int32_t RemoveDirectoryA(const char* path);  // an empty folder only

// Fills the record with the version of the services this layer provides ("5.1"); zero on failure.
std::int32_t GetVersionExA(OSVERSIONINFOA* info);

// Replaces the version query (or, with an empty function, restores the real one); for tests.
using VersionQuery = std::function<std::int32_t(OSVERSIONINFOA*)>;
void SetVersionQuery(VersionQuery query);

// ---- Windows: handles, rectangles, placement, flashing (the desktop module's Windows.cpp) ----------------

struct RECT {
    std::int32_t left, top, right, bottom;  // screen pixels; right and bottom lie just outside
};

struct SIZE {
    std::int32_t cx, cy;
};

inline constexpr std::uint32_t SPI_GETWORKAREA = 48;

std::int32_t GetWindowRect(HWND window, RECT* rect);  // frame geometry; zero when window names none
// With SPI_GETWORKAREA: the primary screen without its panels. Zero on failure.
std::int32_t SystemParametersInfoA(std::uint32_t action, std::uint32_t param, void* value,
                                   std::uint32_t flags);
std::int32_t MoveWindow(HWND window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                        std::int32_t repaint);
std::int32_t FlashWindow(HWND window, std::int32_t invert);  // asks the desktop for the user's attention

// ---- System menus (the desktop module's Windows.cpp) ------------------------------------------------------
// A system menu is a per-window list of items made on first request from the window's buttons. Its
// Close item stands for the close button: once DrawMenuBar sees the item gone, the button goes too.

inline constexpr std::uint32_t MF_BYPOSITION = 0x400;
inline constexpr std::uint32_t SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030,
                               SC_CLOSE = 0xF060, SC_RESTORE = 0xF120;
inline constexpr std::uint32_t kMenuSeparator = 0;  // the id a separator reports

// With revert false: the window's system menu, 0 when it has none. With revert true: the menu goes
// back to its default items, and the result is 0.
HMENU GetSystemMenu(HWND window, std::int32_t revert);
std::int32_t GetMenuItemCount(HMENU menu);                       // -1 when menu names none
std::uint32_t GetMenuItemID(HMENU menu, std::int32_t position);  // 0xFFFFFFFF when there is none
std::int32_t DeleteMenu(HMENU menu, std::uint32_t position, std::uint32_t flags);
std::int32_t DrawMenuBar(HWND window);  // brings the caption's buttons in line with the menu

// ---- Common controls (Desktop.cpp) ------------------------------------------------------------------------

struct INITCOMMONCONTROLSEX {
    std::uint32_t dwSize;
    std::uint32_t dwICC;
};
inline constexpr std::uint32_t ICC_USEREX_CLASSES = 0x200;
// Qt's widgets need no class registration: accepts the request and reports success.
std::int32_t InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// ---- Text: device contexts, measurement, compaction (the desktop module's Windows.cpp, Text.cpp) ---------

HDC GetDC(HWND window);  // a context that measures in the window's font; 0 when window names none
// The width and height of the first length bytes of text in dc's font; zero when dc names none.
std::int32_t GetTextExtentPoint32A(HDC dc, const char* text, std::int32_t length, SIZE* size);
// Rewrites path (a buffer of at least MAX_PATH bytes and at least its own length) in place with a
// form that fits width pixels in dc's font: unchanged when it fits, else "..." in place of middle
// folders, keeping the file name as long as it can. Zero when dc names none.
std::int32_t PathCompactPathA(HDC dc, char* path, std::uint32_t width);

// ---- Hooks and message boxes (MessageBoxes.cpp; the box itself in the desktop module's MessageBox.cpp) --

inline constexpr std::int32_t WH_CBT = 5;
inline constexpr std::int32_t HCBT_CREATEWND = 3;  // wParam: the window being created
inline constexpr std::int32_t HCBT_ACTIVATE = 5;   // wParam: the window about to be activated
inline constexpr std::int32_t GWL_HINSTANCE = -6;

inline constexpr std::uint32_t MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNO = 0x4, MB_TYPEMASK = 0xF;
inline constexpr std::uint32_t MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONEXCLAMATION = 0x30,
                               MB_ICONINFORMATION = 0x40, MB_ICONMASK = 0xF0;
inline constexpr std::int32_t IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;

using HOOKPROC = std::int32_t (*)(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam);

std::int32_t GetWindowLongA(HWND window, std::int32_t index);  // GWL_HINSTANCE: 0 for no window
std::uint32_t GetCurrentThreadId();
// Installs a WH_CBT hook for a thread (only the calling one can be hooked here); 0 on failure.
HHOOK SetWindowsHookExA(std::int32_t kind, HOOKPROC proc, HINSTANCE instance, std::uint32_t threadId);
std::int32_t UnhookWindowsHookEx(HHOOK hook);
HWND GetParent(HWND window);  // the owner or parent window, 0 when there is none

// A modal box with the icon and buttons of type, owned by owner (0 for none). The thread's CBT hooks
// see HCBT_CREATEWND and then HCBT_ACTIVATE before the box appears. Returns the button chosen, 0 when
// no box could be shown. Headless, the text goes to standard error and the default button returns.
std::int32_t MessageBoxA(HWND owner, const char* text, const char* caption, std::uint32_t type);

// Makes the next hook installation fail, as a system out of hook slots would; for tests.
void FailNextHookInstall();
// Replaces the box itself (until called with an empty function): it gets owner, text, caption and
// type and answers for the user; the hooks are not called. For tests of what is reported.
using MessageBoxDouble = std::function<std::int32_t(HWND, const QString&, const QString&, std::uint32_t)>;
void SetMessageBoxDouble(MessageBoxDouble box);

// ---- The front-end: command line, headless mode, message pumping (Frontend.cpp) ---------------------------

// The arguments after the program's own path, joined by single spaces (the system splits them).
std::string GetCommandLineArgs();
void SetCommandLineArgs(const std::string& text);  // replaces what GetCommandLineArgs returns; for tests
// The same arguments one by one, as the system split them; an option can only be told apart here.
std::vector<std::string> GetCommandLineArgList();
void SetCommandLineArgList(std::vector<std::string> arguments);  // for tests
// The arguments after the program's own path, as the bytes the process received.
void TakeCommandLineArgs(int argc, char** argv);

// Headless: no display could be opened. Echo lines and message-box texts then go to standard error.
// Decided once at start-up (DescribeApplication); every other part of the program asks here.
bool IsHeadless();
void SetHeadless(bool on);  // at start-up, and for tests

// The label a window lends the engine for its echo line, by its handle, or, without a display, the
// stand-in that lends itself in its place: nothing to paint or measure, each line goes whole to
// standard error. Empty when no label was given.
class LabelRef {
  public:
    LabelRef() = default;
    LabelRef(std::nullptr_t) {}
    explicit LabelRef(HWND label) : label_(label) {}  // a window's label, or none when 0
    static LabelRef StandardError();

    bool isGiven() const { return standIn_ || data() != 0; }
    // The window's label; 0 for the stand-in, for none, and once the label is gone.
    HWND data() const;
    operator HWND() const { return data(); }
    // The label's width in pixels; 0 for the stand-in.
    std::int32_t width() const;
    // The context its parent window measures text with; for the stand-in kStandardErrorDC.
    HDC parentDC() const;

  private:
    HWND label_ = 0;
    bool standIn_ = false;
};

// The stand-in label's context: it names standard error, where lines are written whole and never
// measured, so any measurement on it fails.
inline constexpr HDC kStandardErrorDC = 0xFFFFFFFE;

// Makes the line a label shows from an echo's text and prefix (the measuring and shortening), all
// UTF-8.
using CaptionComposer = std::string (*)(std::string_view text, std::string_view prefix);
// Gives label a new line, prefix followed by text, both already in their shown form (DisplayText),
// as UTF-8. Headless, the whole line ("???" when it is empty) goes to standard error and nothing is
// measured, whatever label is given (0 for the stand-in). With a window, compose makes the line
// shown, for the latest line only and at most once per screen refresh: at once when the label last
// changed a refresh ago, else at the label's next paint, the next call after a refresh, the next
// pass between blocks of a long file, or ShowPendingCaption.
void SetLabelCaption(HWND label, std::string_view text, std::string_view prefix, CaptionComposer compose);
// Shows label's latest line now, when it is still waiting.
void ShowPendingCaption(HWND label);
// Keeps the windows alive while the one thread works through a long file: between blocks, at most
// every few tens of milliseconds, pending lines are shown and pending events handled.
void KeepWindowAliveDuringWork(bool on);

// Headless, what stands for the window's events: the program's own input (an interrupt taken as
// Cancel), looked at wherever a window would process its events. Null: none.
void SetHeadlessEvents(void (*take)());

// Handles every event pending for the thread's windows, then returns.
void DoEvents();

}  // namespace brixamo
