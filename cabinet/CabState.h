// SPDX-License-Identifier: MIT
#pragma once
// The engine's module state, shared by its operations and callbacks. Private to cabinet/ (and to
// the tests that look at it).

#include <cstdint>
#include <string>

#include "platform/components/Automation.h"
#include "platform/components/MakeCab.h"
#include "platform/system/Handles.h"
#include "platform/system/modApi.h"

namespace brixamo::cabstate {

extern ObjectRef CabMaker;          // the compressor object
extern LabelRef CabLabel;           // the label that shows the echo line
extern std::int32_t CabLabelWidth;  // its width in pixels
extern HDC CabLabelDC;              // device context of its parent window, for measuring text
extern bool CabEchoOn;              // a label was given: progress and failure texts are shown
extern std::string CabOSVersion;    // "major.minor", taken at start-up
extern std::string CabTarget;       // destination of the running extraction or expansion
extern std::string CabEchoPrefix;   // cabinet name and "  --->  ", shown before each path
extern bool CabFolderFailed;        // a destination folder could not be created
extern std::int32_t CabFileTotal;   // files counted by the running probe

}  // namespace brixamo::cabstate
