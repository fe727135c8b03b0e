// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <optional>
#include <vector>

#include "platform/cab/common/FolderAccess.h"
#include "platform/cab/common/FolderCache.h"
#include "platform/cab/common/OutputFile.h"
#include "platform/system/modApi.h"
#include "support/LocalBytes.h"
#include "support/Support.h"
#include "util/modApiSystem.h"

namespace brixamo {
namespace {

using test::Bytes;
using test::TempDir;

bool isDir(const QString& path) {
    return QFileInfo(path).isDir();
}

TEST(FileSystem, ExistenceOfFilesAndFolders) {
    TempDir dir;
    test::writeFile(dir.file("f.txt"), "x");
    EXPECT_TRUE(FileExists(Bytes(dir.file("f.txt"))));
    EXPECT_FALSE(FileExists(Bytes(dir.path())));
    EXPECT_FALSE(FileExists(Bytes(dir.file("missing"))));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(FolderExists(Bytes(dir.path())));
    EXPECT_TRUE(FolderExists(Bytes(dir.path() + "/")));
    EXPECT_FALSE(FolderExists(Bytes(dir.file("f.txt"))));
    EXPECT_FALSE(FolderExists(Bytes(dir.file("missing"))));
    EXPECT_FALSE(FolderExists(""));
}

TEST(MakePath, CreatesEachLevelWithATrailingSeparator) {
    TempDir dir;
    EXPECT_TRUE(MakePath(Bytes(dir.file("a/b/"))));
    EXPECT_TRUE(isDir(dir.file("a/b")));
    EXPECT_TRUE(MakePath(Bytes(dir.file("a/b/"))));  // everything already there
    EXPECT_TRUE(MakePath(Bytes(dir.file("a/b/c"))));
    EXPECT_TRUE(isDir(dir.file("a/b/c")));
    EXPECT_TRUE(MakePath("/"));
    // Every level is its own folder, also one that a later ".." leaves again: a/b exists, yet
    // "gone" is made on the way to it.
    EXPECT_TRUE(MakePath(Bytes(dir.file("gone/../a/b"))));
    EXPECT_TRUE(isDir(dir.file("gone")));
}

TEST(MakePath, FailsAtTheFirstLevelThatCannotBeMade) {
    TempDir dir;
    test::writeFile(dir.file("file"), "x");
    EXPECT_FALSE(MakePath(Bytes(dir.file("file/sub/deeper"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file("file/sub")));
    EXPECT_FALSE(MakePath(""));

    // Levels made before the failure stay.
    ASSERT_TRUE(QDir().mkpath(dir.file("locked")));
    ASSERT_EQ(::chmod(dir.file("locked").toLocal8Bit().constData(), 0500), 0);
    if (::geteuid() != 0) {  // root may write anywhere
        EXPECT_FALSE(MakePath(Bytes(dir.file("made/../locked/x/y"))));
        EXPECT_TRUE(isDir(dir.file("made")));
        EXPECT_FALSE(QFileInfo::exists(dir.file("locked/x")));
    }
}

TEST(MakePath, FirstElementIsNeverMade) {
    TempDir dir;
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_TRUE(MakePath("newdir"));  // a single element: nothing is tested or made
    EXPECT_FALSE(QFileInfo::exists("newdir"));
    EXPECT_FALSE(MakePath("a/b"));  // a is never made, so a/b cannot be
    EXPECT_FALSE(QFileInfo::exists("a"));
    ASSERT_TRUE(QDir().mkdir("a"));
    EXPECT_TRUE(MakePath("a/b"));
    EXPECT_TRUE(isDir("a/b"));
    QDir::setCurrent(cwd);
}

TEST(MakePath, NeverPassesThroughALinkBelowTheFolderItGuards) {
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("dest/real")));
    ASSERT_TRUE(QDir().mkpath(dir.file("outside")));
    ASSERT_EQ(::symlink(dir.file("outside").toLocal8Bit().constData(),
                        dir.file("dest/first").toLocal8Bit().constData()),
              0);
    ASSERT_EQ(::symlink(dir.file("outside").toLocal8Bit().constData(),
                        dir.file("dest/real/second").toLocal8Bit().constData()),
              0);
    const QString dest = dir.file("dest/");
    const struct {
        const char* below;
        bool made;
    } cases[] = {
        {"first/", false},           {"first/new/", false},      {"real/second/", false},
        {"real/second/new/", false}, {"real/new/deeper/", true}, {"real/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.below);
        EXPECT_EQ(MakePath(Bytes(dest + c.below), Bytes(dest)), c.made);
    }
    EXPECT_TRUE(isDir(dir.file("dest/real/new/deeper")));
    EXPECT_TRUE(QDir(dir.file("outside")).isEmpty());

    // The guarded folder itself may be a link the user made.
    const QString mine = dir.file("mine");
    ASSERT_EQ(::symlink(dir.file("dest").toLocal8Bit().constData(), mine.toLocal8Bit().constData()), 0);
    EXPECT_TRUE(MakePath(Bytes(mine + "/made/"), Bytes(mine + "/")));
    EXPECT_TRUE(isDir(dir.file("dest/made")));
}

// A link planted at a level's name in the instant between finding the level missing and making
// it carries nothing outside: the level fails, with the link named as the cause.
TEST(MakePath, ALinkPlantedBeforeALevelIsMadeIsNotFollowed) {
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("dest")));
    ASSERT_TRUE(QDir().mkpath(dir.file("outside")));
    const QByteArray outside = dir.file("outside").toLocal8Bit();
    int planted = 0;
    cab::setTestHook([&](cab::TestPoint point, int folder, const std::string& name) {
        if (point != cab::TestPoint::BeforeMakingFolder || name != "b") return;
        if (::symlinkat(outside.constData(), folder, name.c_str()) == 0) ++planted;
    });
    std::vector<std::string> made;
    FailureCause why;
    const bool result = MakePath(Bytes(dir.file("dest/a/b/c/")), Bytes(dir.file("dest/")), &made, &why);
    cab::setTestHook({});
    EXPECT_FALSE(result);
    EXPECT_EQ(planted, 1);
    EXPECT_EQ(made, std::vector<std::string>({Bytes(dir.file("dest/a"))}));
    EXPECT_TRUE(QDir(dir.file("outside")).isEmpty()) << "a folder was made through the link";
    EXPECT_EQ(why.description,
              LocalBytesOf(dir.file("dest/a/b")) + " is a symbolic link, and nothing is made through one");
}

// During an extraction the folder MakePath reaches is the one the file is then written into: moved
// away after it was made, the file still goes there. Outside one, nothing is kept between calls.
TEST(MakePath, DuringAnExtractionTheFolderMadeIsTheOneWrittenInto) {
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("dest")));
    const std::string dest = LocalBytesOf(dir.file("dest/"));
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "in an extraction" : "outside one");
        cab::FolderCache folders;
        std::optional<cab::FolderCache::OnThisThread> scope;
        if (running) scope.emplace(folders);
        ASSERT_TRUE(MakePath(Bytes(dir.file("dest/a/")), Bytes(dir.file("dest/"))));
        ASSERT_TRUE(QDir().rename(dir.file("dest/a"), dir.file("dest/moved")));
        cab::OutputFile out;
        EXPECT_EQ(out.open(folders, dest, "a/x.txt") == cab::Error::None, running);
        if (running) {
            ASSERT_EQ(out.commit(), cab::Error::None);
        }
        EXPECT_EQ(QFileInfo::exists(dir.file("dest/moved/x.txt")), running);
        ASSERT_TRUE(QDir(dir.file("dest/moved")).removeRecursively());
    }

    // A destination removed meanwhile is not taken for the one held: it is made again, as are the
    // levels below it.
    cab::FolderCache folders;
    const cab::FolderCache::OnThisThread scope(folders);
    ASSERT_TRUE(MakePath(Bytes(dir.file("dest/a/")), Bytes(dir.file("dest/"))));
    ASSERT_TRUE(QDir(dir.file("dest")).removeRecursively());
    std::vector<std::string> made;
    EXPECT_TRUE(MakePath(Bytes(dir.file("dest/a/")), Bytes(dir.file("dest/")), &made));
    EXPECT_EQ(made, std::vector<std::string>({Bytes(dir.file("dest")), Bytes(dir.file("dest/a"))}));
}

// A destination that cannot be entered says why: a link another user planted in a shared folder is
// named as the link it is, and a shortage of descriptors as that, never as a folder that exists.
TEST(MakePath, ADestinationThatCannotBeEnteredSaysWhy) {
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("shared")));
    ASSERT_TRUE(QDir().mkpath(dir.file("victim")));
    ASSERT_EQ(::chmod(dir.file("shared").toLocal8Bit().constData(), 01777), 0);
    const QString link = dir.file("shared/link");
    ASSERT_EQ(::symlink(dir.file("victim").toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(link.toLocal8Bit().constData(), 65534, static_cast<gid_t>(-1)), 0);
        FailureCause why;
        EXPECT_FALSE(MakePath(Bytes(link + "/sub/"), Bytes(link + "/"), nullptr, &why));
        EXPECT_EQ(why.description,
                  LocalBytesOf(link) + " is a symbolic link, and nothing is made through one");
        EXPECT_TRUE(QDir(dir.file("victim")).isEmpty());
        ASSERT_EQ(::lchown(link.toLocal8Bit().constData(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }

    // Every descriptor taken: the destination cannot even be opened.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> held;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    FailureCause why;
    const bool made = MakePath(Bytes(dir.file("victim/sub/")), Bytes(dir.file("victim/")), nullptr, &why);
    const std::string cause = why.description;
    for (const int fd : held) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_FALSE(made);
    EXPECT_EQ(cause, "can't create folder " + LocalBytesOf(dir.file("victim")) + ": Too many open files");
}

TEST(OSVersion, ReportsTheProvidedVersionOrEmptyOnFailure) {
    EXPECT_EQ(OSVersion(), "5.1");
    SetVersionQuery([](OSVERSIONINFOA* info) {
        EXPECT_EQ(info->dwOSVersionInfoSize, 148u);
        info->dwMajorVersion = 10;
        info->dwMinorVersion = 0;
        return 1;
    });
    EXPECT_EQ(OSVersion(), "10.0");
    SetVersionQuery([](OSVERSIONINFOA*) { return 0; });
    EXPECT_EQ(OSVersion(), "");
    SetVersionQuery({});
    EXPECT_EQ(OSVersion(), "5.1");
}

}  // namespace
}  // namespace brixamo
