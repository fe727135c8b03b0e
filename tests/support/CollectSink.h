// SPDX-License-Identifier: MIT
#pragma once
// A byte sink that keeps everything written to it, for reading a folder's output in tests.

#include <QByteArray>
#include <span>

#include "platform/cab/read/FolderStream.h"

namespace brixamo::test {

class CollectSink final : public cab::ByteSink {
  public:
    cab::Error write(std::span<const std::uint8_t> bytes) override {
        data.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        return cab::Error::None;
    }
    QByteArray data;
};

}  // namespace brixamo::test
