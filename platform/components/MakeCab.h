// SPDX-License-Identifier: MIT
#pragma once
// The cabinet compressor object, "MakeCab.MakeCab.1", called late-bound by method name:
//   CreateCab(path, false, false[, false])  opens a new cabinet at path
//   AddFile(source path, name)              appends a file; name has "/" between folders
//   CloseCab()                              completes the cabinet and puts it at its path
// Every call completes or raises RaisedError with a description a user can read, which is also
// the thread's last error (LastError.h) until the next call. Releasing the
// object with a cabinet open abandons it: its temporary files go, an earlier file at the path stays.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cab/write/Encoders.h"
#include "platform/cab/write/Writer.h"
#include "platform/components/Automation.h"
#include "platform/components/FailureText.h"  // kMakeCabErr*

namespace brixamo {

inline constexpr const char* kMakeCabProgId = "MakeCab.MakeCab.1";

// The numbers of the errors it raises for a failed write are kMakeCabErr* (FailureText.h).

std::unique_ptr<AutomationObject> CreateMakeCab();
// The same object with lower limits than the format's, so that tests reach the checks cheaply,
// and with its compressors chosen (how many, 0 for one a CPU; which codec), so that tests can
// force threads and watch them work.
std::unique_ptr<AutomationObject> CreateMakeCab(
    const cab::WriterLimits& limits, unsigned threads = 0,
    cab::CompressorFactory makeCompressor = cab::makeMszipCompressor);

}  // namespace brixamo
