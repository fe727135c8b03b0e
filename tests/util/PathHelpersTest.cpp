// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include "platform/desktop/Services.h"
#include "platform/system/modApi.h"
#include "util/modApiUtils.h"

#include <string>

namespace brixamo {
namespace {

struct PathRow {
    const char* path;
    const char* addBackslash;
    const char* removeBackslash;
    const char* folder;
    const char* fileName;
    const char* baseName;
    const char* extension;
};

// "/" is the separator; "\" and ":" are ordinary characters of a name.
const PathRow kPathRows[] = {
    {"", "", "", "", "", "", ""},
    {"/dir/file.txt", "/dir/file.txt/", "/dir/file.txt", "/dir/", "file.txt", "file", "txt"},
    {"file.txt", "file.txt/", "file.txt", "", "file.txt", "file", "txt"},
    {"/dir/", "/dir/", "/dir", "/dir/", "", "", ""},
    {"/", "/", "", "/", "", "", ""},
    {"dir", "dir/", "dir", "", "dir", "dir", ""},
    {"/dir.x/file", "/dir.x/file/", "/dir.x/file", "/dir.x/", "file", "file", ""},
    {"/dir/.hidden", "/dir/.hidden/", "/dir/.hidden", "/dir/", ".hidden", ".hidden", "hidden"},
    {"/dir/archive.tar.gz", "/dir/archive.tar.gz/", "/dir/archive.tar.gz", "/dir/", "archive.tar.gz",
     "archive.tar", "gz"},
    {"/dir/file.", "/dir/file./", "/dir/file.", "/dir/", "file.", "file", ""},
    {"/dir//", "/dir//", "/dir/", "/dir//", "", "", ""},  // only one trailing "/" goes
    {"/dir/Notes.TxT", "/dir/Notes.TxT/", "/dir/Notes.TxT", "/dir/", "Notes.TxT", "Notes", "TxT"},
    {"C:\\dir\\file.txt", "C:\\dir\\file.txt/", "C:\\dir\\file.txt", "", "C:\\dir\\file.txt", "C:\\dir\\file",
     "txt"},
    {"/a.b\\c", "/a.b\\c/", "/a.b\\c", "/", "a.b\\c", "a", "b\\c"},
    {"/tmp\\x/y", "/tmp\\x/y/", "/tmp\\x/y", "/tmp\\x/", "y", "y", ""},
};

TEST(PathHelpers, Table) {
    for (const PathRow& row : kPathRows) {
        SCOPED_TRACE(row.path);
        const std::string path = row.path;
        EXPECT_EQ(AddBackslash(path), row.addBackslash);
        EXPECT_EQ(RemoveBackslash(path), row.removeBackslash);
        EXPECT_EQ(PathFolder(path), row.folder);
        EXPECT_EQ(PathFileName(path), row.fileName);
        EXPECT_EQ(PathBaseName(path), row.baseName);
        EXPECT_EQ(PathExtension(path), row.extension);
        EXPECT_EQ(path, row.path);  // arguments are left as they were
    }
}

TEST(ArrayUBound, HighestIndexOrMinusOne) {
    EXPECT_EQ(ArrayUBound({}), -1);
    EXPECT_EQ(ArrayUBound({std::string("a")}), 0);
    EXPECT_EQ(ArrayUBound({"", "a", ""}), 2);
}

class CompactPathTest : public ::testing::Test {
  protected:
    QLabel label;
    HDC dc = GetDC(HandleOf(&label));
    QFontMetrics metrics{label.font()};
    int widthOf(const QString& s) const { return metrics.horizontalAdvance(s); }
    // The path shortened, read back in the label's text for measuring.
    QString compact(HDC context, const QString& path, int width) const {
        return QString::fromStdString(CompactPath(context, path.toStdString(), width));
    }
};

TEST_F(CompactPathTest, FitsUnchangedAndNegativeWidthActsAsHuge) {
    const QString path = "/home/me/Desktop/data/sub/deep/file.txt";
    EXPECT_EQ(compact(dc, path, widthOf(path)), path);
    EXPECT_EQ(compact(dc, path, -1), path);  // reaches the service as a very large width
    EXPECT_EQ(compact(dc, "", 0), "");
}

TEST_F(CompactPathTest, ElidesFoldersBeforeTheFileName) {
    const QString path = "/home/me/Desktop/data/sub/deep/file.txt";
    const int width = widthOf("/home/me/.../file.txt") + 1;
    const QString shown = compact(dc, path, width);
    EXPECT_EQ(shown, "/home/me/.../file.txt");  // whole folders go, from the last one up
    EXPECT_EQ(compact(dc, path, widthOf(".../file.txt")), ".../file.txt");
}

TEST_F(CompactPathTest, KeepsTheMostFoldersThatFitAtEveryWidth) {
    const QString name = "file.txt";
    const QStringList folders = {"", "home", "me", "Documents", "a", "projects", "x", "src", "deep"};
    const QString path = folders.join(u'/') + "/" + name;
    // The form that keeps the first kept folders whole, then ".../" and the name.
    auto keeping = [&](qsizetype kept) { return folders.first(kept).join(u'/') + "/.../" + name; };
    for (int width = 0; width <= widthOf(path); width += 2) {
        SCOPED_TRACE(width);
        const QString shown = compact(dc, path, width);
        EXPECT_LE(widthOf(shown), width) << shown.toStdString();
        if (width >= widthOf(path)) {
            EXPECT_EQ(shown, path);
            continue;
        }
        // Whatever form is shown, the one keeping a folder more does not fit.
        qsizetype kept = folders.size() - 1;
        while (kept > 0 && keeping(kept) != shown) --kept;
        if (kept > 0) {
            if (kept + 1 < folders.size()) {
                EXPECT_GT(widthOf(keeping(kept + 1)), width);
            }
        } else if (shown == ".../" + name) {
            EXPECT_GT(widthOf(keeping(1)), width);
        } else {
            EXPECT_GT(widthOf(".../" + name), width) << shown.toStdString();
        }
    }
}

TEST_F(CompactPathTest, ShortensTheNameWhenNoFolderCanGoAndNeverExceedsTheWidth) {
    const QString path = "/srv/" + QString(200, u'n') + ".txt";
    for (int width : {0, 1, widthOf("..."), 40, 100, 250}) {
        SCOPED_TRACE(width);
        const QString shown = compact(dc, path, width);
        EXPECT_LE(widthOf(shown), width) << shown.toStdString();
        if (width >= widthOf("nn...")) {
            EXPECT_TRUE(shown.endsWith("...")) << shown.toStdString();
        }
    }
    // A message without any "/" is shortened the same way.
    const QString message = "SetupIterateCabinet failed to extract objects from this Cabinet file";
    const QString shown = compact(dc, message, widthOf("SetupIterate..."));
    EXPECT_EQ(shown, "SetupIterate...");
}

TEST_F(CompactPathTest, KeepsNonAsciiCharactersWhole) {
    const QString path = QString::fromUtf8("/tmp/") + QString::fromUtf8("\xF0\x9F\x93\xA6").repeated(40);
    for (int width = 0; width < 120; width += 7) {
        const QString shown = compact(dc, path, width);
        EXPECT_FALSE(shown.toUtf8().contains("\xEF\xBF\xBD")) << width;  // no split character
        EXPECT_LE(widthOf(shown), width);
    }
}

TEST(CompactPath, FailsOnAContextThatNamesNoWidget) {
    EXPECT_EQ(CompactPath(0, "/a/b.txt", 1000), "");
    EXPECT_EQ(CompactPath(0x7FFFFFF0, "/a/b.txt", 1000), "");
}

}  // namespace
}  // namespace brixamo
