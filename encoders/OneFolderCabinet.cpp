// SPDX-License-Identifier: MIT
#include "encoders/OneFolderCabinet.h"

#include <algorithm>

#include "platform/cab/common/Checksum.h"
#include "platform/cab/common/Endian.h"
#include "platform/cab/common/Format.h"

namespace brixamo::cab {

std::vector<std::uint8_t> oneFolderCabinet(std::uint16_t typeCompress, const std::string& name,
                                           std::uint32_t fileSize, std::span<const EncodedBlock> blocks) {
    const std::size_t folderAt = kHeaderSize;
    const std::size_t fileAt = folderAt + kFolderSize;
    const std::size_t dataAt = fileAt + kFileSize + name.size() + 1;
    std::vector<std::uint8_t> d(dataAt, 0);
    std::copy(std::begin(kSignature), std::end(kSignature), d.begin());
    storeLE32(&d[kHdrCoffFiles], static_cast<std::uint32_t>(fileAt));
    d[kHdrVersionMinor] = kVersionMinor;
    d[kHdrVersionMajor] = kVersionMajor;
    storeLE16(&d[kHdrCFolders], 1);
    storeLE16(&d[kHdrCFiles], 1);
    storeLE32(&d[folderAt + kFldCoffCabStart], static_cast<std::uint32_t>(dataAt));
    storeLE16(&d[folderAt + kFldCCFData], static_cast<std::uint16_t>(blocks.size()));
    storeLE16(&d[folderAt + kFldTypeCompress], typeCompress);
    storeLE32(&d[fileAt + kFileCbFile], fileSize);
    storeLE16(&d[fileAt + kFileDate], (41 << 9) | (6 << 5) | 15);  // 2021-06-15
    storeLE16(&d[fileAt + kFileAttribs], kAttribArchive);
    std::copy(name.begin(), name.end(), d.begin() + static_cast<std::ptrdiff_t>(fileAt + kFileSize));
    for (const EncodedBlock& block : blocks) {
        std::uint8_t header[kDataSize] = {};
        storeLE16(header + kDataCbData, static_cast<std::uint16_t>(block.data.size()));
        storeLE16(header + kDataCbUncomp, block.uncompressed);
        storeLE32(header + kDataCsum, dataBlockChecksum(std::span(header).subspan(kDataCbData), block.data));
        d.insert(d.end(), std::begin(header), std::end(header));
        d.insert(d.end(), block.data.begin(), block.data.end());
    }
    storeLE32(&d[kHdrCbCabinet], static_cast<std::uint32_t>(d.size()));
    return d;
}

}  // namespace brixamo::cab
