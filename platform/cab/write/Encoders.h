// SPDX-License-Identifier: MIT
#pragma once
// The encoders the writer ships: MSZIP, which every reader opens.
#include <memory>

#include "platform/cab/common/Codec.h"

namespace brixamo::cab {

std::unique_ptr<Compressor> makeMszipCompressor();

}  // namespace brixamo::cab
