// SPDX-License-Identifier: MIT
// The engine's module state: one set for the whole process, zero, empty or unset at start.
#include "cabinet/CabState.h"

#include "cabinet/modApiCabinet.h"

namespace brixamo {

bool CabCancel = false;

namespace cabstate {

ObjectRef CabMaker;
LabelRef CabLabel;
std::int32_t CabLabelWidth = 0;
HDC CabLabelDC = 0;
bool CabEchoOn = false;
std::string CabOSVersion;
std::string CabTarget;
std::string CabEchoPrefix;
bool CabFolderFailed = false;
std::int32_t CabFileTotal = 0;

}  // namespace cabstate
}  // namespace brixamo
