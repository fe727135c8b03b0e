// SPDX-License-Identifier: MIT
#pragma once
// Shared by the writer's tests: a tree of files worth packing, a cabinet written from a list of
// files, and the cabinet's records read back field by field.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cab/write/Encoders.h"
#include "platform/cab/write/Writer.h"

namespace brixamo::cab::test {

// A source path and the name it is stored under ("/" between folders).
using Entry = QPair<QString, QString>;

std::string bytesOf(const QString& path);

// Writes each entry into a new cabinet at cabPath; the writer's error and text on failure.
Error writeCabinet(const QString& cabPath, const QList<Entry>& entries, std::string* text = nullptr,
                   const WriterLimits& limits = {}, unsigned threads = 0,
                   const CompressorFactory& makeCompressor = makeMszipCompressor);

// Files in root covering what the format must carry: an empty file, a tiny one, a file over many
// blocks, noise that does not compress, sub-folders and non-ASCII names. Each entry's name is its
// path below root. Modification times are set to even seconds, as DOS time keeps them.
QList<Entry> makeSampleTree(const QString& root);

struct StoredFile {
    std::string name;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint16_t folder = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint16_t attribs = 0;
};

struct StoredFolder {
    std::uint32_t dataStart = 0;
    std::uint16_t blocks = 0;
    std::uint16_t typeCompress = 0;
};

struct Layout {
    std::uint32_t cbCabinet = 0;
    std::vector<StoredFolder> folders;
    std::vector<StoredFile> files;
};

// The header's records; fails the test when they run past the data.
Layout readLayout(const QByteArray& cab);

// Files in dir whose names are not in keep (temporary files left behind show up here).
QStringList strayFiles(const QString& dir, const QStringList& keep);

}  // namespace brixamo::cab::test
