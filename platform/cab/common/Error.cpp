// SPDX-License-Identifier: MIT
#include "platform/cab/common/Error.h"

namespace brixamo::cab {

const char* errorName(Error e) {
    switch (e) {
        case Error::None:
            return "none";
        case Error::BadData:
            return "bad data";
        case Error::Unsupported:
            return "unsupported";
        case Error::NoRoom:
            return "no room";
        case Error::Io:
            return "i/o error";
        case Error::Cancelled:
            return "cancelled";
        case Error::BadName:
            return "bad file name";
        case Error::OutOfMemory:
            return "out of memory";
    }
    return "unknown";
}

}  // namespace brixamo::cab
