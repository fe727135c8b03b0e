// SPDX-License-Identifier: MIT
// The file-writing layer on real temporary trees: what lands where, what a link can do, and what
// a failure, an abandon or a fatal signal leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/cab/common/FolderAccess.h"
#include "platform/cab/common/OutputFile.h"
#include "platform/cab/common/Paths.h"
#include "platform/cab/write/CabinetOutput.h"
#include "support/Support.h"

namespace brixamo::cab {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every entry below root, links included, as relative paths.
std::set<std::string> entries(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) found.insert(fs::relative(e.path(), root));
    return found;
}

// Both kinds of temporary (unnamed where the file system has them, and the named fallback) and
// both ways of entering folders (openat2, and one step a folder where the kernel lacks it).
class FileIo : public ::testing::TestWithParam<std::tuple<bool, bool>> {
  protected:
    void SetUp() override {
        setUnnamedTemporariesAllowed(std::get<0>(GetParam()));
        setOpenat2Allowed(std::get<1>(GetParam()));
        root = dir.path().toStdString();
    }
    void TearDown() override {
        setUnnamedTemporariesAllowed(true);
        setOpenat2Allowed(true);
    }

    Error writeFile(const std::string& destination, const std::string& relative, const std::string& text) {
        OutputFile out;
        CAB_TRY(out.open(destination, relative));
        CAB_TRY(out.write(bytesOf(text)));
        return out.commit();
    }

    test::TempDir dir;
    fs::path root;
};

INSTANTIATE_TEST_SUITE_P(Fallbacks, FileIo, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Unnamed" : "Named") +
                                    (std::get<1>(info.param) ? "Openat2" : "Stepwise");
                         });

// The walk, the output files and the compressor's messages all split paths through these two.
TEST(FileIoPaths, FolderAndLeafOfAPath) {
    const struct {
        const char* path;
        const char* folder;
        const char* leaf;
    } cases[] = {
        {"a.txt", ".", "a.txt"},    // no folder: the working one
        {"d/a.txt", "d", "a.txt"},  //
        {"/a.txt", "/", "a.txt"},   // at the root, whose name keeps its slash
        {"/x/y/z", "/x/y", "z"},    //
        {"d/", "d", ""},            // a folder's own path: no leaf
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folderOf(c.path), c.folder);
        EXPECT_EQ(leafOf(c.path), c.leaf);
    }
}

TEST_P(FileIo, CommitPutsTheFileInPlaceAndLeavesNothingElse) {
    fs::create_directories(root / "d/sub");
    ASSERT_EQ(writeFile(root / "d", "sub/new.txt", "fresh"), Error::None);
    EXPECT_EQ(slurp(root / "d/sub/new.txt"), "fresh");

    // An existing file, and a link at the final name, are replaced; the link's target is untouched.
    spit(root / "d/sub/old.txt", "old");
    spit(root / "elsewhere.txt", "theirs");
    fs::create_symlink(root / "elsewhere.txt", root / "d/sub/link.txt");
    ASSERT_EQ(writeFile(root / "d", "sub/old.txt", "replaced"), Error::None);
    ASSERT_EQ(writeFile(root / "d", "sub/link.txt", "mine"), Error::None);
    EXPECT_EQ(slurp(root / "d/sub/old.txt"), "replaced");
    EXPECT_FALSE(fs::is_symlink(root / "d/sub/link.txt"));
    EXPECT_EQ(slurp(root / "d/sub/link.txt"), "mine");
    EXPECT_EQ(slurp(root / "elsewhere.txt"), "theirs");

    EXPECT_EQ(entries(root / "d"),
              (std::set<std::string>{"sub", "sub/new.txt", "sub/old.txt", "sub/link.txt"}));
}

TEST_P(FileIo, AbandonLeavesNothingAndTheTargetAsItWas) {
    spit(root / "keep.txt", "original");
    {
        OutputFile out;
        ASSERT_EQ(out.open((root / "keep.txt").string()), Error::None);
        ASSERT_EQ(out.write(bytesOf(std::string(3 << 20, 'x'))), Error::None);  // past the buffer
        ASSERT_EQ(out.flush(), Error::None);
        out.abandon();
        OutputFile dropped;  // and one simply let go of
        ASSERT_EQ(dropped.open((root / "other.txt").string()), Error::None);
        ASSERT_EQ(dropped.write(bytesOf("x")), Error::None);
    }
    EXPECT_EQ(slurp(root / "keep.txt"), "original");
    EXPECT_EQ(entries(root), std::set<std::string>{"keep.txt"});
}

TEST_P(FileIo, NoFolderBelowTheDestinationIsEnteredThroughALink) {
    fs::create_directories(root / "dest/real/deeper");
    fs::create_directories(root / "outside/deeper");
    fs::create_symlink(root / "outside", root / "dest/first");
    fs::create_symlink(root / "outside", root / "dest/real/second");
    const struct {
        const char* relative;
        const char* why;
    } cases[] = {
        {"first/x.txt", "a link at the first level"},
        {"real/second/x.txt", "a link deeper down"},
        {"real/second/deeper/x.txt", "a link with folders beyond it"},
        {"real/../first/x.txt", "a climb that would reach one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        OutputFile out;
        EXPECT_EQ(out.open((root / "dest").string(), c.relative), Error::Io);
        EXPECT_NE(out.lastErrno(), 0);
    }
    EXPECT_EQ(entries(root / "outside"), std::set<std::string>{"deeper"});

    // The destination itself may be a link the user made.
    fs::create_symlink(root / "dest", root / "mine");
    ASSERT_EQ(writeFile(root / "mine", "real/deeper/y.txt", "through the user's own link"), Error::None);
    EXPECT_EQ(slurp(root / "dest/real/deeper/y.txt"), "through the user's own link");
}

// A run enters each folder once: files after the first go where the first went, even when the
// folder's path is taken over by a link meanwhile, and a folder first asked for through a link is
// refused as without the cache.
TEST_P(FileIo, FoldersEnteredOnceStayTheOnesWrittenInto) {
    fs::create_directories(root / "dest/sub");
    fs::create_directories(root / "outside");
    FolderCache folders;
    const auto write = [&](const std::string& relative, const std::string& text) {
        OutputFile out;
        CAB_TRY(out.open(folders, (root / "dest").string(), relative));
        CAB_TRY(out.write(bytesOf(text)));
        return out.commit();
    };
    ASSERT_EQ(write("sub/a.txt", "first"), Error::None);
    fs::rename(root / "dest/sub", root / "dest/moved");
    fs::create_symlink(root / "outside", root / "dest/sub");
    ASSERT_EQ(write("sub/b.txt", "second"), Error::None);
    EXPECT_EQ(slurp(root / "dest/moved/a.txt"), "first");
    EXPECT_EQ(slurp(root / "dest/moved/b.txt"), "second");
    EXPECT_TRUE(entries(root / "outside").empty());

    fs::create_symlink(root / "outside", root / "dest/other");
    OutputFile out;
    EXPECT_EQ(out.open(folders, (root / "dest").string(), "other/c.txt"), Error::Io);
    EXPECT_TRUE(out.lastErrno() == ELOOP || out.lastErrno() == ENOTDIR) << out.lastErrno();
    EXPECT_TRUE(entries(root / "outside").empty());
}

// A folder the run made is the one its files are written into, without entering it again, and
// made again costs nothing; once it is gone, or a link stands on the way, it is made or refused
// afresh, as without the cache.
TEST_P(FileIo, FoldersMadeAreHandedToTheFilesWrittenThere) {
    fs::create_directories(root / "dest");
    fs::create_directories(root / "outside");
    const std::string dest = (root / "dest").string();
    FolderCache folders;
    MadeFolders made = folders.make(dest + "/", "a/b/");
    ASSERT_NE(made.folder, nullptr) << made.error;
    EXPECT_EQ(made.made, (std::vector<std::string>{"a", "a/b"}));

    // Taken over by a link after it was made: the file still goes where the folder was made.
    fs::rename(root / "dest/a/b", root / "dest/a/moved");
    fs::create_symlink(root / "outside", root / "dest/a/b");
    OutputFile out;
    ASSERT_EQ(out.open(folders, dest, "a/b/x.txt"), Error::None);
    ASSERT_EQ(out.commit(), Error::None);
    EXPECT_TRUE(fs::exists(root / "dest/a/moved/x.txt"));
    made = folders.make(dest, "a/b");
    EXPECT_NE(made.folder, nullptr);
    EXPECT_TRUE(made.made.empty());

    // Removed: the next make walks the path again, and refuses the link standing there now.
    fs::remove(root / "dest/a/moved/x.txt");
    fs::remove(root / "dest/a/moved");
    made = folders.make(dest, "a/b");
    EXPECT_EQ(made.folder, nullptr);
    EXPECT_EQ(made.error, ELOOP);
    EXPECT_EQ(made.stoppedAt, "a/b");
    EXPECT_TRUE(entries(root / "outside").empty());

    // A destination that is gone is reported as the destination, not as a level below it.
    fs::remove_all(root / "dest");
    made = folders.make(dest, "c");
    EXPECT_EQ(made.folder, nullptr);
    EXPECT_EQ(made.error, ENOENT);
    EXPECT_EQ(made.stoppedAt, "");
}

// Folders below a destination are made one level at a time from the level entered before: what
// is missing is made, and no level is entered or made through a link, also one planted in the
// instant between finding a level missing and making it.
TEST_P(FileIo, FoldersAreMadeBeneathAndNeverThroughALink) {
    fs::create_directories(root / "dest/real");
    fs::create_directories(root / "outside");
    fs::create_symlink(root / "outside", root / "dest/link");
    spit(root / "dest/file", "a file where a folder would go");
    const struct {
        const char* relative;
        std::vector<std::string> made;
        const char* stoppedAt;  // "" for success
        int error;
    } cases[] = {
        {"real/a/b/", {"real/a", "real/a/b"}, "", 0},
        {"real/a/b", {}, "", 0},  // all there already
        {"link/new", {}, "link", ELOOP},
        {"real/../link", {}, "real/..", EXDEV},
        {"file/new", {}, "file", EEXIST},  // as making a folder over a file says
        {"planted/new", {}, "planted", ELOOP},
    };
    Fd dest(::open((root / "dest").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    setTestHook([&](TestPoint point, int folder, const std::string& name) {
        if (point == TestPoint::BeforeMakingFolder && name == "planted") {
            ASSERT_EQ(::symlinkat((root / "outside").c_str(), folder, name.c_str()), 0);
        }
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const MadeFolders result = makeFoldersBeneath(dest.get(), c.relative);
        EXPECT_EQ(result.made, c.made);
        EXPECT_EQ(result.folder != nullptr, c.error == 0);
        EXPECT_EQ(result.stoppedAt, c.stoppedAt);
        EXPECT_EQ(result.error, c.error);
    }
    setTestHook({});
    EXPECT_TRUE(fs::is_directory(root / "dest/real/a/b"));
    EXPECT_TRUE(entries(root / "outside").empty());
}

// A folder made below a destination is taken back through the levels above it: not through a link
// put in place of one of them, which would take away a folder of the same name elsewhere.
TEST_P(FileIo, FoldersAreRemovedBeneathAndNeverThroughALink) {
    fs::create_directories(root / "dest/a/b");
    fs::create_directories(root / "outside/b");
    fs::rename(root / "dest/a", root / "dest/moved");
    fs::create_symlink(root / "outside", root / "dest/a");
    Fd dest(::open((root / "dest").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(removeFolderBeneath(dest.get(), "a/b/"));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_TRUE(fs::is_directory(root / "outside/b"));
    EXPECT_TRUE(removeFolderBeneath(dest.get(), "moved/b/"));
    EXPECT_FALSE(fs::exists(root / "dest/moved/b"));
}

// Files read for packing come through the folders they were listed in: a link at a file's own
// name is followed, a link where a folder of its path was is not.
TEST_P(FileIo, SourceFilesAreOpenedThroughTheirFoldersWithoutFollowingAFolderLink) {
    fs::create_directories(root / "tree/sub");
    fs::create_directories(root / "outside");
    spit(root / "tree/sub/a.txt", "inside");
    spit(root / "outside/b.txt", "outside");
    fs::create_symlink(root / "outside/b.txt", root / "tree/sub/b.txt");
    SourceFolders sources;
    const auto read = [&](const char* relative) {
        Fd fd(sources.open((root / "tree").string(), relative));
        if (!fd.valid()) return std::string("errno ") + std::to_string(errno);
        char buffer[64];
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        return std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    };
    EXPECT_EQ(read("sub/a.txt"), "inside");
    EXPECT_EQ(read("sub/b.txt"), "outside") << "a link to a file is followed";
    EXPECT_FALSE(sources.failedOnFolder());

    fs::rename(root / "tree/sub", root / "tree/moved");
    fs::create_symlink(root / "outside", root / "tree/sub");
    EXPECT_EQ(read("sub/a.txt"), "inside") << "the folder entered already stays the one read";
    fs::create_directories(root / "tree/other");
    EXPECT_EQ(read("other/none"), "errno " + std::to_string(ENOENT));
    EXPECT_FALSE(sources.failedOnFolder());
    EXPECT_EQ(read("sub/b.txt"), "errno " + std::to_string(ELOOP));
    EXPECT_TRUE(sources.failedOnFolder());
}

TEST_P(FileIo, FinishSetsTimeAndMode) {
    const mode_t umask = ::umask(022);
    OutputFile out;
    ASSERT_EQ(out.open((root / "f").string()), Error::None);
    FileFinish finish;
    finish.modified = 1500000000;
    finish.readOnly = true;
    finish.executable = true;
    ASSERT_EQ(out.commit(finish), Error::None);
    struct stat st {};
    ASSERT_EQ(::stat((root / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1500000000);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    ::umask(umask);
}

TEST_P(FileIo, FailuresSayWhy) {
    OutputFile out;
    EXPECT_EQ(out.open((root / "missing/f").string()), Error::Io);
    EXPECT_EQ(out.lastErrno(), ENOENT);
    fs::create_directories(root / "taken");
    ASSERT_EQ(out.open((root / "taken").string()), Error::None);
    EXPECT_EQ(out.commit(), Error::Io);  // a folder is never replaced by a file
    EXPECT_EQ(out.lastErrno(), EISDIR);
    EXPECT_TRUE(fs::is_directory(root / "taken"));
    EXPECT_EQ(entries(root), std::set<std::string>{"taken"});
}

// Whatever opens a destination, not only extraction's folder making: another user's link in a
// sticky, world-writable folder is refused, with a trailing "/" too; the user's own is followed.
TEST_P(FileIo, ADestinationLinkAnotherUserPlantedInASharedFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    fs::create_directories(root / "shared");
    fs::create_directories(root / "victim");
    fs::permissions(root / "shared", static_cast<fs::perms>(01777));
    fs::create_directory_symlink(root / "victim", root / "shared/link");
    const std::string link = (root / "shared/link").string();
    ASSERT_EQ(::lchown(link.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    for (const std::string& destination : {link, link + "/"}) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(writeFile(destination, "f", "x"), Error::Io);
        OutputFile out;
        EXPECT_EQ(out.open(destination, "f"), Error::Io);
        EXPECT_EQ(out.lastErrno(), ELOOP);
    }
    EXPECT_TRUE(fs::is_empty(root / "victim"));
    ASSERT_EQ(::lchown(link.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(writeFile(link + "/", "f", "mine"), Error::None);
    EXPECT_EQ(slurp(root / "victim/f"), "mine");
}

// Worker threads write files side by side: each lands whole, and no temporary outlives its file.
TEST_P(FileIo, ManyThreadsAtOnce) {
    constexpr int kThreads = 8, kFiles = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                if (writeFile(root, name, name) != Error::None) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    const std::set<std::string> found = entries(root);
    ASSERT_EQ(found.size(), std::size_t{kThreads * kFiles});
    for (const std::string& name : found) EXPECT_EQ(slurp(root / name), name);
}

// A fatal signal while a named temporary is open: the handler removes it, and the process still
// dies of that signal.
TEST(FileIoSignals, NamedTemporariesGoWithTheProcess) {
    // Forked without re-running the test, so the child writes in this test's own folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        test::TempDir dir;
        const std::string root = dir.path().toStdString();
        EXPECT_EXIT(
            {
                setUnnamedTemporariesAllowed(false);
                OutputFile out;
                if (out.open(root + "/big.bin") != Error::None) std::_Exit(2);
                if (out.write(bytesOf(std::string(2 << 20, 'x'))) != Error::None) std::_Exit(3);
                if (entries(root).size() != 1) std::_Exit(4);  // the named temporary is there
                ::raise(sig);
                std::_Exit(5);
            },
            ::testing::KilledBySignal(sig), "");
        EXPECT_TRUE(entries(root).empty());
    }
}

// A tmpfs mounted at a folder for the test's life, where the tests run as root and may mount.
class MountedTmpfs {
  public:
    explicit MountedTmpfs(const fs::path& at) : at_(at) {
        fs::create_directories(at);
        if (::geteuid() != 0) {
            why_ = "mounting needs root";
        } else if (::mount("brixamo-test", at.c_str(), "tmpfs", 0, "size=4m") != 0) {
            why_ = std::string("mount refused: ") + std::strerror(errno);
        }
    }
    ~MountedTmpfs() {
        if (why_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;
    const std::string& why() const { return why_; }  // empty once mounted

  private:
    fs::path at_;
    std::string why_;
};

// A file written ahead lies unnamed on the destination's file system; when its target is on a mount
// below the destination no link reaches it, and it is copied there instead: onto a new name, and
// over an older file, where the hidden name it would be linked under meets the mount first.
TEST(FileIoMounts, AFileWrittenAheadIsCopiedAcrossAMountBelowTheDestination) {
    test::TempDir dir;
    const fs::path root = dir.path().toStdString();
    const MountedTmpfs mount(root / "dest/mnt");
    if (!mount.why().empty()) GTEST_SKIP() << mount.why();
    spit(root / "dest/mnt/old.txt", "an older file");
    const auto folder = [](const fs::path& path) {
        return std::make_shared<const Fd>(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    };
    const std::shared_ptr<const Fd> dest = folder(root / "dest");
    const std::shared_ptr<const Fd> mounted = folder(root / "dest/mnt");
    for (const char* leaf : {"new.txt", "old.txt"}) {
        SCOPED_TRACE(leaf);
        const std::string text = std::string("written ahead for ") + leaf;
        OutputFile out;
        ASSERT_EQ(out.openUnnamed(dest), Error::None) << std::strerror(out.lastErrno());
        ASSERT_EQ(out.write(bytesOf(text)), Error::None);
        FileFinish finish;
        finish.modified = 1500000000;
        ASSERT_EQ(out.finishContent(finish), Error::None);
        EXPECT_EQ(out.place(mounted, leaf), Error::None) << std::strerror(out.lastErrno());
        EXPECT_EQ(out.replacedExisting(), std::string(leaf) == "old.txt");
        EXPECT_FALSE(out.isOpen());
        EXPECT_EQ(slurp(root / "dest/mnt" / leaf), text);
        struct stat st {};
        ASSERT_EQ(::stat((root / "dest/mnt" / leaf).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1500000000);
    }
    EXPECT_EQ(entries(root / "dest"), (std::set<std::string>{"mnt", "mnt/new.txt", "mnt/old.txt"}));
}

TEST(CabinetOutput, HeadGoesInFrontOfTheDataInPlace) {
    test::TempDir dir;
    const std::string target = dir.file("OUT.CAB").toStdString();
    spit(target, "an older cabinet");
    // Sizes around the move's unit: smaller, a little over one, several with a ragged end.
    const std::size_t sizes[] = {0, 1000, (4u << 20) + 3, (13u << 20) + 12345};
    for (const std::size_t dataSize : sizes) {
        SCOPED_TRACE(dataSize);
        std::string data(dataSize, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
        const std::string head(4093, 'H');
        CabinetOutput out;
        ASSERT_EQ(out.create(target), Error::None);
        for (std::size_t at = 0; at < data.size(); at += 70001) {
            ASSERT_EQ(out.appendData(bytesOf(data.substr(at, 70001))), Error::None);
        }
        EXPECT_EQ(out.dataSize(), data.size());
        EXPECT_EQ(slurp(target), "an older cabinet");  // untouched until finished
        ASSERT_EQ(out.finish(bytesOf(head)), Error::None);
        EXPECT_TRUE(slurp(target) == head + data);
        EXPECT_EQ(entries(dir.path().toStdString()), std::set<std::string>{"OUT.CAB"});
        spit(target, "an older cabinet");
    }
}

TEST(CabinetOutput, AbandonLeavesTheTargetAsItWas) {
    test::TempDir dir;
    const std::string target = dir.file("OUT.CAB").toStdString();
    spit(target, "keep");
    {
        CabinetOutput out;
        ASSERT_EQ(out.create(target), Error::None);
        ASSERT_EQ(out.appendData(bytesOf(std::string(5 << 20, 'd'))), Error::None);
        out.abandon();
        EXPECT_FALSE(out.isOpen());
        CabinetOutput dropped;
        ASSERT_EQ(dropped.create(target), Error::None);
        ASSERT_EQ(dropped.appendData(bytesOf("d")), Error::None);
    }
    EXPECT_EQ(slurp(target), "keep");
    EXPECT_EQ(entries(dir.path().toStdString()), std::set<std::string>{"OUT.CAB"});
}

}  // namespace
}  // namespace brixamo::cab
