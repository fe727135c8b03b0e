// SPDX-License-Identifier: MIT
#include "platform/cab/WriterFixtures.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "platform/cab/common/Endian.h"
#include "platform/cab/common/Format.h"
#include "platform/components/MakeCab.h"
#include "support/Support.h"

namespace brixamo::cab::test {

// Gives the path in the encoding QFile itself uses for file names, so the writer and the system
// calls open the same file that Qt wrote.
std::string bytesOf(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The first error ends the loop and skips close(), so a failed cabinet is left to the writer's
// destructor to abandon.
Error writeCabinet(const QString& cabPath, const QList<Entry>& entries, std::string* text,
                   const WriterLimits& limits, unsigned threads, const CompressorFactory& makeCompressor) {
    Writer w(limits, threads, makeCompressor);
    Error e = w.create(bytesOf(cabPath));
    for (const Entry& entry : entries) {
        if (e != Error::None) break;
        // The source path takes the file system's encoding, but the stored name is UTF-8 whatever
        // the locale.
        e = w.addFile(bytesOf(entry.first), entry.second.toUtf8().toStdString());
    }
    if (e == Error::None) e = w.close();
    // Filled on success too, so callers should look at the text only when the result is an error.
    if (text) *text = ::brixamo::DescribeFailure(w.lastFailure()).description;
    return e;
}

// The order is part of the contract: tests pick entries by index and expect big.txt, the third, to
// close the first folder.
QList<Entry> makeSampleTree(const QString& root) {
    using brixamo::test::seededBytes;
    const QList<QPair<QString, QByteArray>> files = {
        {"empty.txt", {}},
        {"one.txt", "one small file\n"},
        {"big.txt", seededBytes(11, 5 * 1024 * 1024 + 333, true)},
        {"noise.bin", seededBytes(12, 700 * 1024, false)},
        {"sub/a.txt", seededBytes(13, 40000, true)},
        {"sub/deeper/b.dat", seededBytes(14, 3000, false)},
        {QString::fromUtf8("Ünïcødé ñame.txt"), "accents\n"},
        {QString::fromUtf8("sub/日本語.txt"), "kanji\n"},
    };
    QList<Entry> entries;
    // 2021-03-04 05:06:08 local time: even seconds survive DOS time exactly.
    const QDateTime when(QDate(2021, 3, 4), QTime(5, 6, 8));
    for (const auto& [name, data] : files) {
        const QString path = root + "/" + name;
        brixamo::test::writeFile(path, data);
        // Set only after the file is written, since writing would move the modification time
        // again. DOS time counts seconds in twos: 8 is stored as 4 and reads back as 8.
        utimbuf times{when.toSecsSinceEpoch(), when.toSecsSinceEpoch()};
        EXPECT_EQ(::utime(bytesOf(path).c_str(), &times), 0);
        entries.append({path, name});
    }
    return entries;
}

Layout readLayout(const QByteArray& cabBytes) {
    Layout layout;
    const auto* p = reinterpret_cast<const std::uint8_t*>(cabBytes.constData());
    const std::size_t size = static_cast<std::size_t>(cabBytes.size());
    // The size is tested first, so memcmp never reads past a short file.
    if (size < kHeaderSize || std::memcmp(p, kSignature, 4) != 0) {
        ADD_FAILURE() << "no cabinet header";
        return layout;
    }
    layout.cbCabinet = loadLE32(p + kHdrCbCabinet);
    const std::size_t folders = loadLE16(p + kHdrCFolders);
    const std::size_t files = loadLE16(p + kHdrCFiles);
    std::size_t at = kHeaderSize;
    // Stops at the last whole record; a count larger than the data then shows up as a mismatch in
    // the checks at the end.
    for (std::size_t i = 0; i < folders && at + kFolderSize <= size; ++i, at += kFolderSize) {
        layout.folders.push_back({loadLE32(p + at + kFldCoffCabStart), loadLE16(p + at + kFldCCFData),
                                  loadLE16(p + at + kFldTypeCompress)});
    }
    // File records are found through the header's offset, not assumed to follow the folders.
    at = loadLE32(p + kHdrCoffFiles);
    // Strictly less, so at least one byte is left for the name after the fixed fields.
    for (std::size_t i = 0; i < files && at + kFileSize < size; ++i) {
        StoredFile f;
        f.size = loadLE32(p + at + kFileCbFile);
        f.offset = loadLE32(p + at + kFileUoffFolderStart);
        f.folder = loadLE16(p + at + kFileIFolder);
        f.date = loadLE16(p + at + kFileDate);
        f.time = loadLE16(p + at + kFileTime);
        f.attribs = loadLE16(p + at + kFileAttribs);
        f.name = reinterpret_cast<const char*>(p + at + kFileSize);
        // Records vary in length: "one.txt" moves on by kFileSize + 7 + 1, the last for the
        // terminating zero.
        at += kFileSize + f.name.size() + 1;
        layout.files.push_back(f);
    }
    EXPECT_EQ(layout.folders.size(), folders);
    EXPECT_EQ(layout.files.size(), files);
    return layout;
}

QStringList strayFiles(const QString& dir, const QStringList& keep) {
    QStringList stray;
    // Hidden is needed because the writer's temporary names start with a dot. Sub-folders are not
    // searched.
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!keep.contains(name)) stray << name;
    }
    return stray;
}

}  // namespace brixamo::cab::test
