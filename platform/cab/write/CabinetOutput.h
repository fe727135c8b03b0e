// SPDX-License-Identifier: MIT
#pragma once
// The cabinet file being built. Its records precede its data but can be written only once every
// file is known, so the data blocks go first, at the start of the cabinet's own temporary, and
// finish() moves them up behind the head in place: the build needs no more room than the finished
// cabinet, with no spill copy beside it. The temporary is an OutputFile, linked into place at the
// target by finish(); a failure or abandon() leaves nothing, and the target as it was.

#include <cstdint>
#include <span>
#include <string>

#include "platform/cab/common/Error.h"
#include "platform/cab/common/OutputFile.h"

namespace brixamo::cab {

class CabinetOutput {
  public:
    // Opens the temporary in the target's folder.
    Error create(const std::string& target);
    // Appends the CFDATA records, in order, buffered.
    Error appendData(std::span<const std::uint8_t> bytes);
    // Bytes of data appended so far.
    std::uint64_t dataSize() const { return file_.size(); }
    // head: CFHEADER, CFFOLDERs and CFFILEs, their offsets counting the data as right behind it.
    // Places the data there and the head in front, then links the cabinet into place.
    Error finish(std::span<const std::uint8_t> head);
    void abandon() { file_.abandon(); }

    bool isOpen() const { return file_.isOpen(); }
    // errno of the system call that failed, for a cause a person can read.
    int lastErrno() const { return file_.lastErrno(); }

  private:
    Error moveDataUp(std::uint64_t by);

    OutputFile file_;
};

}  // namespace brixamo::cab
