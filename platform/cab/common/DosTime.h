// SPDX-License-Identifier: MIT
#pragma once
// DOS date and time, as the file records store them: local time, two-second resolution.

#include <ctime>

#include "platform/cab/common/Format.h"

namespace brixamo::cab {

// Local time of t; years outside 1980..2107 are clamped to the nearest representable moment.
DosDateTime toDosDateTime(std::time_t t);
// The moment a DOS date and time name in local time; false when the fields are no valid date.
bool fromDosDateTime(DosDateTime dt, std::time_t& out);

}  // namespace brixamo::cab
