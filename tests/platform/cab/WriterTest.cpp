// SPDX-License-Identifier: MIT
// The writer's records, its limits and its atomic replacement of the target.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/cab/WriterFixtures.h"
#include "platform/cab/common/DosTime.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/Idle.h"
#include "platform/cab/write/Encoders.h"
#include "platform/components/MakeCab.h"
#include "support/Support.h"

namespace brixamo::cab {
namespace {

using namespace brixamo::test;
using test::bytesOf;
using test::Entry;

TEST(Writer, RecordsNamesTimesAttributesAndOrder) {
    TempDir dir;
    const QList<Entry> entries = test::makeSampleTree(dir.file("src"));
    ASSERT_EQ(::chmod(bytesOf(dir.file("src/one.txt")).c_str(), 0444), 0);
    ASSERT_EQ(::chmod(bytesOf(dir.file("src/sub/a.txt")).c_str(), 0755), 0);
    ASSERT_EQ(test::writeCabinet(dir.file("out.cab"), entries), Error::None);

    const QByteArray cab = readFile(dir.file("out.cab"));
    const test::Layout layout = test::readLayout(cab);
    EXPECT_EQ(layout.cbCabinet, static_cast<std::uint32_t>(cab.size()));
    // big.txt fills its folder past the folder size: the files after it start the next one.
    ASSERT_EQ(layout.folders.size(), 2u);
    for (const test::StoredFolder& folder : layout.folders) EXPECT_EQ(folder.typeCompress, kCompressMszip);
    ASSERT_EQ(layout.files.size(), static_cast<std::size_t>(entries.size()));
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < layout.files.size(); ++i) {
        const test::StoredFile& f = layout.files[i];
        EXPECT_EQ(f.folder, i > 2 ? 1 : 0);  // big.txt is the third entry
        if (i > 0 && f.folder != layout.files[i - 1].folder) offset = 0;
        const QString source = entries[static_cast<qsizetype>(i)].first;
        QString expected = entries[static_cast<qsizetype>(i)].second;
        SCOPED_TRACE(expected.toStdString());
        EXPECT_EQ(f.name, expected.replace('/', '\\').toUtf8().toStdString());
        EXPECT_EQ(f.size, QFileInfo(source).size());
        EXPECT_EQ(f.offset, offset);  // in the order added, back to back
        offset += f.size;
        struct stat st {};
        ASSERT_EQ(::stat(bytesOf(source).c_str(), &st), 0);
        const DosDateTime dt = toDosDateTime(st.st_mtime);
        EXPECT_EQ(f.date, dt.date);
        EXPECT_EQ(f.time, dt.time);
        const bool ascii = std::all_of(f.name.begin(), f.name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        std::uint16_t attribs = kAttribArchive;
        if (expected == "one.txt") attribs |= kAttribReadOnly;
        if (expected == "sub\\a.txt") attribs |= kAttribExecute;
        if (!ascii) attribs |= kAttribNameIsUtf8;
        EXPECT_EQ(f.attribs, attribs);
    }
}

TEST(Writer, PackingTwiceGivesTheSameBytesWhateverTheThreads) {
    TempDir dir;
    const QList<Entry> entries = test::makeSampleTree(dir.file("src"));
    ASSERT_EQ(test::writeCabinet(dir.file("first.cab"), entries), Error::None);
    const QByteArray first = readFile(dir.file("first.cab"));
    EXPECT_FALSE(first.isEmpty());
    for (unsigned threads : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(test::writeCabinet(dir.file("again.cab"), entries, nullptr, {}, threads), Error::None);
        EXPECT_EQ(readFile(dir.file("again.cab")), first);
    }
}

// Hundreds of small files between large ones, in many folders: more files than the reader queues,
// segments that end inside files and folders that end inside segments. The bytes must not depend on
// which thread encodes what.
TEST(Writer, ManyFilesInManyFoldersGiveTheSameCabinetForAnyThreads) {
    TempDir dir;
    QList<Entry> entries;
    for (int i = 0; i < 600; ++i) {
        const bool large = i % 150 == 75;
        const std::size_t size = large ? (1u << 20) + 12345u * static_cast<unsigned>(i % 4)
                                       : static_cast<std::size_t>(i * 7919 % 3000);
        const QString name = QString("d%1/f%2.%3").arg(i % 7).arg(i).arg(large ? "bin" : "txt");
        writeFile(dir.file("src/" + name), seededBytes(static_cast<std::uint32_t>(i), size, i % 300 != 75));
        entries.append({dir.file("src/" + name), name});
    }
    WriterLimits limits;
    limits.folderTarget = 64 * 1024;
    ASSERT_EQ(test::writeCabinet(dir.file("one.cab"), entries, nullptr, limits, 1), Error::None);
    const QByteArray one = readFile(dir.file("one.cab"));
    const test::Layout layout = test::readLayout(one);
    EXPECT_GE(layout.folders.size(), 12u);
    ASSERT_EQ(layout.files.size(), 600u);
    // Each folder starts with a file at its start and holds at least the folder size, but its last.
    std::vector<std::uint64_t> held(layout.folders.size());
    for (std::size_t i = 0; i < layout.files.size(); ++i) {
        const test::StoredFile& f = layout.files[i];
        ASSERT_LT(f.folder, held.size());
        EXPECT_EQ(f.offset, held[f.folder]) << i;
        held[f.folder] += f.size;
        if (i > 0 && f.folder != layout.files[i - 1].folder) {
            EXPECT_EQ(f.folder, layout.files[i - 1].folder + 1);
            EXPECT_GE(held[f.folder - 1], limits.folderTarget);
        }
    }
    for (const unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(test::writeCabinet(dir.file("again.cab"), entries, nullptr, limits, threads), Error::None);
        EXPECT_EQ(readFile(dir.file("again.cab")), one);
    }
    // Packed on the calling thread, without the pipeline, the blocks are the same.
    limits.threadsFromBytes = UINT64_MAX;
    ASSERT_EQ(test::writeCabinet(dir.file("inline.cab"), entries, nullptr, limits, 8), Error::None);
    EXPECT_EQ(readFile(dir.file("inline.cab")), one);
}

int threadsOfProcess() {
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Threads start once the files added hold enough data to use them, never for a few small files.
TEST(Writer, ThreadsStartOnlyForWorkThatCanUseThem) {
    TempDir dir;
    writeFile(dir.file("small.txt"), seededBytes(1, 4000, true));
    writeFile(dir.file("large.bin"), seededBytes(2, 600 << 10, false));
    // The pipeline of four compressors runs six threads; a sanitizer's runtime may start one
    // helper of its own at any time.
    constexpr int kPipeline = 6, kHelper = 1;
    const int before = threadsOfProcess();
    Writer writer({}, 4);
    ASSERT_EQ(writer.create(dir.file("out.cab").toStdString()), Error::None);
    ASSERT_EQ(writer.addFile(dir.file("small.txt").toStdString(), "small.txt"), Error::None);
    EXPECT_LE(threadsOfProcess(), before + kHelper) << "a small file starts no thread";
    ASSERT_EQ(writer.addFile(dir.file("large.bin").toStdString(), "large.bin"), Error::None);
    EXPECT_GE(threadsOfProcess(), before + kPipeline) << "600 KiB more is worth the pipeline";
    ASSERT_EQ(writer.close(), Error::None);
    EXPECT_LE(threadsOfProcess(), before + kHelper);
}

// addFile() only queues the file: what happens to it afterwards decides a later call. A file cut
// short fails the cabinet, whichever call finds out; one removed is packed whole from the open file.
TEST(Writer, ASourceChangedWhilePackingIsCaughtOrPackedWhole) {
    struct Case {
        const char* what;
        int (*change)(const char* path);
        bool packs;
    } cases[] = {
        {"cut short", [](const char* p) { return ::truncate(p, 0); }, false},
        {"removed", [](const char* p) { return ::unlink(p); }, true},
    };
    const QByteArray noise = seededBytes(5, 24 << 20, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString source = dir.file("big.bin");
        writeFile(source, noise);
        writeFile(dir.file("small.txt"), "small");
        const QString target = dir.file("out.cab");
        writeFile(target, "earlier");
        // One compressor: the reader is then held a few segments into the file when it changes.
        Writer w({}, 1);
        ASSERT_EQ(w.create(bytesOf(target)), Error::None);
        ASSERT_EQ(w.addFile(bytesOf(source), "big.bin"), Error::None);
        ASSERT_EQ(c.change(bytesOf(source).c_str()), 0);
        Error e = Error::None;
        for (int i = 0; i < 300 && e == Error::None; ++i)
            e = w.addFile(bytesOf(dir.file("small.txt")), "s" + std::to_string(i));
        if (e == Error::None) e = w.close();
        EXPECT_FALSE(w.isOpen());
        QStringList keep{"small.txt", "out.cab"};
        if (!c.packs) keep << "big.bin";
        EXPECT_EQ(test::strayFiles(dir.path(), keep), QStringList());
        if (c.packs) {
            ASSERT_EQ(e, Error::None) << ::brixamo::DescribeFailure(w.lastFailure()).description;
            const test::Layout layout = test::readLayout(readFile(target));
            ASSERT_EQ(layout.files.size(), 301u);
            EXPECT_EQ(layout.files[0].size, static_cast<std::uint32_t>(noise.size()));
            continue;
        }
        EXPECT_EQ(e, Error::Io);
        EXPECT_NE(::brixamo::DescribeFailure(w.lastFailure()).description.find("became shorter"),
                  std::string::npos)
            << ::brixamo::DescribeFailure(w.lastFailure()).description;
        EXPECT_EQ(readFile(target), QByteArray("earlier"));
    }
}

// A compressor that fails, by its result or by throwing, on the third block it is given.
template <bool kThrows>
class FailingCompressor final : public Compressor {
  public:
    Error encodeBlock(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) override {
        if (++blocks_ == 3) {
            if (kThrows) throw std::bad_alloc();
            return Error::Io;
        }
        return real_->encodeBlock(in, out);
    }
    void setHistory(std::span<const std::uint8_t> previous) override { real_->setHistory(previous); }
    std::uint16_t typeCompress() const override { return real_->typeCompress(); }
    bool independentBlocks() const override { return real_->independentBlocks(); }

  private:
    std::unique_ptr<Compressor> real_ = makeMszipCompressor();
    int blocks_ = 0;
};

// A compressor thread's failure, even an exception, fails the cabinet at a later call and leaves
// nothing behind; the threads are joined (the sanitizer build would see them leak).
TEST(Writer, ACompressorFailureFailsTheCabinet) {
    struct Case {
        const char* what;
        CompressorFactory make;
        const char* inText;
        Error error;
    } cases[] = {
        {"an error", [] { return std::unique_ptr<Compressor>(new FailingCompressor<false>); },
         "Can't compress the data", Error::Io},
        {"out of memory", [] { return std::unique_ptr<Compressor>(new FailingCompressor<true>); },
         "out of memory", Error::OutOfMemory},
    };
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            TempDir dir;
            writeFile(dir.file("big.txt"), seededBytes(8, 4 << 20, true));
            const QString target = dir.file("out.cab");
            writeFile(target, "earlier");
            Writer w({}, threads, c.make);
            ASSERT_EQ(w.create(bytesOf(target)), Error::None);
            Error e = Error::None;
            for (int i = 0; i < 4 && e == Error::None; ++i)
                e = w.addFile(bytesOf(dir.file("big.txt")), "big" + std::to_string(i));
            if (e == Error::None) e = w.close();
            EXPECT_EQ(e, c.error);
            EXPECT_NE(::brixamo::DescribeFailure(w.lastFailure()).description.find(c.inText),
                      std::string::npos)
                << ::brixamo::DescribeFailure(w.lastFailure()).description;
            EXPECT_FALSE(w.isOpen());
            EXPECT_EQ(readFile(target), QByteArray("earlier"));
            EXPECT_EQ(test::strayFiles(dir.path(), {"big.txt", "out.cab"}), QStringList());
        }
    }
}

// Queued files hold their descriptors open: under a tight descriptor limit the queue must stay
// short enough that packing works as it would one file at a time.
TEST(Writer, ATightDescriptorLimitStillPacksEveryFile) {
    TempDir dir;
    QList<Entry> entries;
    for (int i = 0; i < 300; ++i) {
        const QString name = QString("f%1.txt").arg(i);
        writeFile(dir.file(name), seededBytes(static_cast<std::uint32_t>(i), 100, true));
        entries.append({dir.file(name), name});
    }
    const auto open = static_cast<rlim_t>(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = open + 12;  // the cabinet, its folder, and a few to spare
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::string text;
    const Error e = test::writeCabinet(dir.file("out.cab"), entries, &text);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(e, Error::None) << text;
    EXPECT_EQ(test::readLayout(readFile(dir.file("out.cab"))).files.size(), 300u);
}

// A caller waiting for the compressors still gets its idle calls, so a window stays alive.
TEST(Writer, WaitingForTheCompressorsKeepsCallingIdle) {
    static std::atomic<int> calls{0};
    calls = 0;
    const IdleHandler previous = setIdleHandler([] { ++calls; });
    TempDir dir;
    writeFile(dir.file("noise.bin"), seededBytes(6, 16 << 20, false));
    Writer w({}, 1);
    ASSERT_EQ(w.create(bytesOf(dir.file("out.cab"))), Error::None);
    ASSERT_EQ(w.addFile(bytesOf(dir.file("noise.bin")), "noise.bin"), Error::None);
    EXPECT_EQ(w.close(), Error::None) << ::brixamo::DescribeFailure(w.lastFailure()).description;
    setIdleHandler(previous);
    EXPECT_GT(calls.load(), 0);
}

// Every refusal leaves no cabinet and no temporary file, and an earlier file at the target as it was.
struct LimitCase {
    const char* what;
    WriterLimits limits;
    int copies;                // times the source is added, under distinct names
    std::uint64_t sourceSize;  // a sparse source of this size, or noise when small
    bool noise;
    std::size_t nameBytes;  // the name's length in bytes (0: a short name)
    Error expected;
    const char* inText;  // a word the description must hold
};

TEST(Writer, RefusesWhatTheFormatCannotHold) {
    WriterLimits smallCabinet;
    smallCabinet.cabinetSize = 100000;
    WriterLimits twoFolders;
    twoFolders.blocksPerFolder = 1;
    twoFolders.folders = 2;
    const LimitCase cases[] = {
        {"more than 65,535 files", {}, 65536, 0, false, 0, Error::NoRoom, "65535 files"},
        {"a name over 255 bytes", {}, 1, 10, false, 256, Error::NoRoom, "255 bytes"},
        {"a file larger than a folder holds",
         {},
         1,
         kMaxFolderUncompressed + 1,
         false,
         0,
         Error::NoRoom,
         "too large"},
        {"a cabinet over its size limit at close", smallCabinet, 1, 300000, true, 0, Error::NoRoom,
         "larger than 100000"},
        {"a cabinet over its size limit while adding", smallCabinet, 1, 8 << 20, true, 0, Error::NoRoom,
         "larger than 100000"},
        {"more folders than allowed", twoFolders, 3, 20000, false, 0, Error::NoRoom, "2 folders"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString source = dir.file("source.bin");
        if (c.noise) {
            writeFile(source, seededBytes(7, c.sourceSize, false));
        } else {
            writeFile(source, {});
            ASSERT_EQ(::truncate(bytesOf(source).c_str(), static_cast<off_t>(c.sourceSize)), 0);
        }
        const QString target = dir.file("out.cab");
        writeFile(target, "earlier");

        Writer w(c.limits);
        ASSERT_EQ(w.create(bytesOf(target)), Error::None);
        Error e = Error::None;
        for (int i = 0; i < c.copies && e == Error::None; ++i) {
            const std::string name = c.nameBytes ? std::string(c.nameBytes, 'n') : "f" + std::to_string(i);
            e = w.addFile(bytesOf(source), name);
        }
        // Compressed sizes are known once blocks are encoded, a batch at a time: a limit may be
        // found crossed only by close().
        if (e == Error::None) e = w.close();
        EXPECT_EQ(e, c.expected);
        EXPECT_NE(::brixamo::DescribeFailure(w.lastFailure()).description.find(c.inText), std::string::npos)
            << ::brixamo::DescribeFailure(w.lastFailure()).description;
        EXPECT_FALSE(w.isOpen());
        EXPECT_EQ(readFile(target), QByteArray("earlier"));
        EXPECT_EQ(test::strayFiles(dir.path(), {"source.bin", "out.cab"}), QStringList());
    }
}

TEST(Writer, AcceptsTheLimitsThemselves) {
    TempDir dir;
    const QString source = dir.file("empty");
    writeFile(source, {});
    Writer w;
    ASSERT_EQ(w.create(bytesOf(dir.file("out.cab"))), Error::None);
    ASSERT_EQ(w.addFile(bytesOf(source), std::string(kMaxNameLength, 'n')), Error::None);
    for (std::size_t i = 1; i < kMaxFiles; ++i)
        ASSERT_EQ(w.addFile(bytesOf(source), std::to_string(i)), Error::None);
    ASSERT_EQ(w.close(), Error::None) << ::brixamo::DescribeFailure(w.lastFailure()).description;
    const test::Layout layout = test::readLayout(readFile(dir.file("out.cab")));
    EXPECT_EQ(layout.files.size(), kMaxFiles);
    EXPECT_EQ(layout.files[0].name.size(), kMaxNameLength);
}

TEST(Writer, ReplacesTheTargetOnlyWhenClosed) {
    TempDir dir;
    const QList<Entry> entries = test::makeSampleTree(dir.file("src"));
    const QString target = dir.file("out.cab");
    writeFile(target, "earlier");
    {
        Writer w;
        ASSERT_EQ(w.create(bytesOf(target)), Error::None);
        ASSERT_EQ(w.addFile(bytesOf(entries[2].first), "big.txt"), Error::None);
        EXPECT_EQ(readFile(target), QByteArray("earlier"));
        // Destroyed without close: abandoned.
    }
    EXPECT_EQ(readFile(target), QByteArray("earlier"));
    EXPECT_EQ(test::strayFiles(dir.path(), {"out.cab"}), QStringList());

    Writer w;
    ASSERT_EQ(w.create(bytesOf(target)), Error::None);
    ASSERT_EQ(w.addFile(bytesOf(entries[1].first), "one.txt"), Error::None);
    ASSERT_EQ(w.close(), Error::None);
    EXPECT_TRUE(readFile(target).startsWith("MSCF"));
    EXPECT_EQ(test::strayFiles(dir.path(), {"out.cab"}), QStringList());
    const QFile::Permissions perms = QFileInfo(target).permissions();
    EXPECT_TRUE(perms & QFile::ReadOwner && perms & QFile::WriteOwner);
}

TEST(Writer, FailuresAbandonTheCabinetWithAReason) {
    TempDir dir;
    writeFile(dir.file("a.txt"), "a");
    const QString target = dir.file("out.cab");
    struct Case {
        const char* what;
        std::string source;
        std::string name;
        const char* inText;
    } cases[] = {
        {"a missing source", bytesOf(dir.file("missing.txt")), "missing.txt", "No such file"},
        {"a folder as source", bytesOf(dir.path()), "dir", "not a regular file"},
        {"an empty name", bytesOf(dir.file("a.txt")), "", "can't be stored"},
        // A "\" would be read back as a separator: onto another file, or out of the destination.
        {"a backslash", bytesOf(dir.file("a.txt")), "a\\b",
         "Can't store a\\b: a backslash separates folders"},
        {"a drive path", bytesOf(dir.file("a.txt")), "C:\\Windows\\x.dll",
         "Can't store C:\\Windows\\x.dll: a backslash"},
        {"a climbing path", bytesOf(dir.file("a.txt")), "x\\..\\..\\evil.bat",
         "a backslash separates folders"},
        {"a name already added", bytesOf(dir.file("a.txt")), "a.txt", "Can't store a.txt: another file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Writer w;
        ASSERT_EQ(w.create(bytesOf(target)), Error::None);
        ASSERT_EQ(w.addFile(bytesOf(dir.file("a.txt")), "a.txt"), Error::None);
        EXPECT_NE(w.addFile(c.source, c.name), Error::None);
        EXPECT_NE(::brixamo::DescribeFailure(w.lastFailure()).description.find(c.inText), std::string::npos)
            << ::brixamo::DescribeFailure(w.lastFailure()).description;
        EXPECT_FALSE(w.isOpen());
        EXPECT_NE(w.close(), Error::None);
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(test::strayFiles(dir.path(), {"a.txt"}), QStringList());
    }
}

// Two names that our reader would give back as one are refused wherever the first one is among
// many, and only those: names that differ in case, or in a drive-like folder further down, stay.
TEST(Writer, NamesThatReadBackAsOneAreRefusedAmongMany) {
    TempDir dir;
    writeFile(dir.file("empty"), {});
    const std::string source = bytesOf(dir.file("empty"));
    const struct {
        const char* first;
        const char* second;
        const char* inText;  // null: both are stored
    } cases[] = {
        {"caf\xC3\xA9.txt", "caf\xE9.txt", "it would be extracted onto caf\xC3\xA9.txt, stored already"},
        {"d/\xE2\x82\xAC", "d/\x80", "it would be extracted onto d/\xE2\x82\xAC"},  // Windows-1252's euro
        {"sub/x", "sub/./x", "it would be extracted onto sub/x"},
        {"x", "C:/x", "its first folder, C:, would be read back as a drive"},
        {"A.txt", "a.txt", nullptr},
        {"x", "sub/c:/x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        Writer w;
        ASSERT_EQ(w.create(bytesOf(dir.file("out.cab"))), Error::None);
        ASSERT_EQ(w.addFile(source, c.first), Error::None);
        for (int i = 0; i < 3000; ++i) ASSERT_EQ(w.addFile(source, "many/" + std::to_string(i)), Error::None);
        const Error e = w.addFile(source, c.second);
        if (!c.inText) {
            EXPECT_EQ(e, Error::None);
            EXPECT_EQ(w.close(), Error::None);
            continue;
        }
        EXPECT_EQ(e, Error::Unsupported);
        EXPECT_NE(::brixamo::DescribeFailure(w.lastFailure()).description.find(c.inText), std::string::npos)
            << ::brixamo::DescribeFailure(w.lastFailure()).description;
        EXPECT_FALSE(w.isOpen());
    }
}

TEST(Writer, CreateFailsWhereNoCabinetCanBeWritten) {
    TempDir dir;
    QDir().mkpath(dir.file("locked"));
    QDir().mkpath(dir.file("folder.cab"));
    ASSERT_EQ(::chmod(bytesOf(dir.file("locked")).c_str(), 0555), 0);
    const bool root = ::geteuid() == 0;  // root writes into read-only folders
    struct Case {
        const char* what;
        QString target;
        bool skip;
    } cases[] = {
        {"a missing folder", dir.file("nowhere/out.cab"), false},
        {"a read-only folder", dir.file("locked/out.cab"), root},
        {"a folder at the target", dir.file("folder.cab"), false},
    };
    for (const Case& c : cases) {
        if (c.skip) continue;
        SCOPED_TRACE(c.what);
        Writer w;
        EXPECT_EQ(w.create(bytesOf(c.target)), Error::Io);
        EXPECT_NE(::brixamo::DescribeFailure(w.lastFailure()).description.find("Can't create the cabinet"),
                  std::string::npos)
            << ::brixamo::DescribeFailure(w.lastFailure()).description;
        EXPECT_FALSE(w.isOpen());
    }
    EXPECT_EQ(QDir(dir.file("locked")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

}  // namespace
}  // namespace brixamo::cab
