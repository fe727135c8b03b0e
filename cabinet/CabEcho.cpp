// SPDX-License-Identifier: MIT
// The echo line: the prefix whole, then the text shortened into what is left of the label's width.
#include <chrono>

#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "platform/cab/common/Temporaries.h"
#include "platform/system/Text.h"
#include "platform/system/modApi.h"
#include "util/modApiUtils.h"

namespace brixamo {

using namespace cabstate;

namespace {

// Between passes of the event loop while headless: far below what a person notices.
constexpr auto kHeadlessPumpInterval = std::chrono::milliseconds(20);

bool headlessPumpDue() {
    static std::chrono::steady_clock::time_point last{};
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kHeadlessPumpInterval) return false;
    last = now;
    return true;
}

// Measures the prefix and shortens the text into the rest of the label; run only for a line that is
// shown, never for every file.
std::string composeLine(std::string_view text, std::string_view prefix) {
    std::string line(prefix);
    SIZE extent{};
    // Without a measure of the prefix there is no budget for the text, so it is left out.
    if (GetTextExtentPoint32A(CabLabelDC, line.c_str(), static_cast<std::int32_t>(line.size()), &extent)) {
        // A prefix wider than the label leaves a negative budget, passed on as it is.
        line += CompactPath(CabLabelDC, text, CabLabelWidth - extent.cx);
    }
    if (line.empty()) line = "???";
    return line;
}

// The prefix is the same for every file of a run: its shown form is made once, not once a line.
const std::string& shownPrefix(std::string_view rawPrefix) {
    static std::string raw;
    static std::string shown;
    if (rawPrefix != raw) {
        raw = std::string(rawPrefix);
        shown = DisplayText(rawPrefix);
    }
    return shown;
}

}  // namespace

void CabEchoFile(std::string_view rawText, std::string_view rawPrefix) {
    // Names are shown, never passed on raw: a byte that is not text or a control character in a
    // name must not garble the line or the terminal behind a headless run.
    const std::string text = DisplayText(rawText);
    const std::string& prefix = shownPrefix(rawPrefix);
    SetLabelCaption(CabLabel, text, prefix, &composeLine);
    // A failure's text (it has no prefix) is the last line of the run: it is shown at once.
    if (prefix.empty()) ShowPendingCaption(CabLabel);
}

void CabEcho(std::string_view rawText, std::string_view rawPrefix) {
    CabEchoFile(rawText, rawPrefix);
    CabTakePendingInput();
}

// Between files, the only place where the window repaints and sees a click on Cancel. Headless
// there is neither: only timers and posted events wait, and they are seen every few milliseconds
// rather than after each of many small files; an interrupt, which stands for a click on Cancel, is
// seen at the next file.
void CabTakePendingInput() {
    // Without the echo line nobody can click.
    if (!CabEchoOn) return;
    if (!IsHeadless() || headlessPumpDue() || cab::interruptsTaken() != 0) DoEvents();
}

}  // namespace brixamo
