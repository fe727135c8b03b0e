// SPDX-License-Identifier: MIT
// The compressor object as its callers see it: created by ProgID, called by method name.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "platform/components/Automation.h"
#include "platform/components/MakeCab.h"
#include "platform/system/RaisedError.h"
#include "support/Support.h"

namespace brixamo {
namespace {

using namespace brixamo::test;

const Variant kFalse(false);

// A path or name as the object takes it: its UTF-8 bytes.
Variant text(const QString& s) {
    return s.toStdString();
}

bool holds(const std::string& text, const QString& part) {
    return text.find(part.toStdString()) != std::string::npos;
}

// The error a call raises; fails the test when it raises none.
RaisedError raisedBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const RaisedError& e) {
        return e;
    }
    ADD_FAILURE() << "no error raised";
    return RaisedError(0, {});
}

QStringList entriesOf(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class MakeCabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(dir_.file("src/a.txt"), "alpha\n");
        writeFile(dir_.file("src/sub/b.txt"), seededBytes(3, 100000, true));
        maker_ = CreateObject(kMakeCabProgId);
    }
    Variant call(const std::string& method, const VariantList& args = {}) {
        return maker_->Invoke(method, args);
    }
    QString cab() const { return dir_.file("OUT.CAB"); }

    TempDir dir_;
    ObjectRef maker_;
};

// Read back by cabextract too.
using MakeCabInterop = MakeCabTest;

TEST_F(MakeCabInterop, WritesTheFilesInTheOrderAdded) {
    for (int falses : {2, 3}) {
        SCOPED_TRACE(falses);
        VariantList args{text(cab())};
        for (int i = 0; i < falses; ++i) args.push_back(kFalse);
        call("CreateCab", args);
        call("AddFile", {text(dir_.file("src/sub/b.txt")), std::string("sub/b.txt")});
        call("AddFile", {text(dir_.file("src/a.txt")), std::string("a.txt")});
        call("CloseCab");
        const QByteArray bytes = readFile(cab());
        ASSERT_TRUE(bytes.startsWith("MSCF"));
        EXPECT_LT(bytes.indexOf("sub\\b.txt"), bytes.indexOf("a.txt"));

        const QString cabextract = findProgram("cabextract");
        if (cabextract.isEmpty()) continue;
        const QString out = dir_.file(QString("out%1").arg(falses));
        ASSERT_EQ(runProcess(cabextract, {"-q", "-d", out, cab()}).exitCode, 0);
        EXPECT_EQ(listTree(out), QStringList({"a.txt", "sub/b.txt"}));
        EXPECT_EQ(readFile(out + "/sub/b.txt"), readFile(dir_.file("src/sub/b.txt")));
    }
}

TEST_F(MakeCabTest, RaisesOnArgumentsThatDoNotFit) {
    const struct {
        const char* what;
        const char* method;
        VariantList args;
        std::int32_t number;
    } cases[] = {
        {"CreateCab with one false", "CreateCab", {text(cab()), kFalse}, kErrBadArguments},
        {"CreateCab with four falses",
         "CreateCab",
         {text(cab()), kFalse, kFalse, kFalse, kFalse},
         kErrBadArguments},
        {"CreateCab without a path", "CreateCab", {kFalse, kFalse, kFalse}, kErrBadArguments},
        {"CreateCab with an empty path", "CreateCab", {std::string(), kFalse, kFalse}, kErrBadArguments},
        {"CreateCab with a number for a flag", "CreateCab", {text(cab()), 0, kFalse}, kErrBadArguments},
        {"CreateCab with true", "CreateCab", {text(cab()), true, kFalse, kFalse}, kMakeCabErrUnsupported},
        {"AddFile with one argument", "AddFile", {text(dir_.file("src/a.txt"))}, kErrBadArguments},
        {"CloseCab with an argument", "CloseCab", {kFalse}, kErrBadArguments},
        {"an unknown method", "Compress", {}, kErrUnknownMethod},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RaisedError e = raisedBy([&] { call(c.method, c.args); });
        EXPECT_EQ(e.number(), c.number);
        EXPECT_FALSE(e.description().empty());
    }
    EXPECT_EQ(entriesOf(dir_.path()), QStringList({"src"}));
}

TEST_F(MakeCabTest, RaisesOnCallsOutOfOrder) {
    const VariantList add{text(dir_.file("src/a.txt")), std::string("a.txt")};
    EXPECT_EQ(raisedBy([&] { call("AddFile", add); }).number(), kMakeCabErrOutOfOrder);
    EXPECT_EQ(raisedBy([&] { call("CloseCab"); }).number(), kMakeCabErrOutOfOrder);
    call("CreateCab", {text(cab()), kFalse, kFalse, kFalse});
    const RaisedError twice = raisedBy([&] { call("CreateCab", {text(cab()), kFalse, kFalse, kFalse}); });
    EXPECT_EQ(twice.number(), kMakeCabErrOutOfOrder);
    // The cabinet already open is unharmed by the refused call.
    call("AddFile", add);
    call("CloseCab");
    EXPECT_TRUE(readFile(cab()).startsWith("MSCF"));
    EXPECT_EQ(raisedBy([&] { call("CloseCab"); }).number(), kMakeCabErrOutOfOrder);
}

TEST_F(MakeCabTest, RaisesReadableErrorsForFilesAndFolders) {
    writeFile(dir_.file("plain"), "not a folder");
    const RaisedError create = raisedBy([&] {
        call("CreateCab", {text(dir_.file("plain/OUT.CAB")), kFalse, kFalse});
    });
    EXPECT_EQ(create.number(), kMakeCabErrFile);
    EXPECT_TRUE(holds(create.description(), "plain/OUT.CAB")) << create.what();

    call("CreateCab", {text(cab()), kFalse, kFalse, kFalse});
    const RaisedError add = raisedBy([&] {
        call("AddFile", {text(dir_.file("src/gone.txt")), std::string("gone.txt")});
    });
    EXPECT_EQ(add.number(), kMakeCabErrFile);
    EXPECT_TRUE(holds(add.description(), "gone.txt")) << add.what();
    EXPECT_TRUE(holds(add.description(), "No such file")) << add.what();
    EXPECT_FALSE(QFileInfo::exists(cab()));
    EXPECT_EQ(entriesOf(dir_.path()), QStringList({"plain", "src"}));
}

TEST_F(MakeCabTest, TooManyFilesAndLongNamesRaiseNoRoom) {
    cab::WriterLimits limits;
    limits.files = 3;
    const ObjectRef small = CreateMakeCab(limits);
    small->Invoke("CreateCab", {text(cab()), kFalse, kFalse, kFalse});
    for (int i = 0; i < 3; ++i)
        small->Invoke("AddFile", {text(dir_.file("src/a.txt")), "a" + std::to_string(i)});
    const RaisedError many = raisedBy([&] {
        small->Invoke("AddFile", {text(dir_.file("src/a.txt")), std::string("a3")});
    });
    EXPECT_EQ(many.number(), kMakeCabErrNoRoom);
    EXPECT_TRUE(holds(many.description(), "3 files")) << many.what();

    call("CreateCab", {text(cab()), kFalse, kFalse, kFalse});
    const RaisedError longName = raisedBy([&] {
        call("AddFile", {text(dir_.file("src/a.txt")), std::string(300, 'x')});
    });
    EXPECT_EQ(longName.number(), kMakeCabErrNoRoom);
    EXPECT_FALSE(QFileInfo::exists(cab()));
    EXPECT_EQ(entriesOf(dir_.path()), QStringList({"src"}));
}

// The descriptions a packing run shows start with what went wrong and name the file as it lies in
// the folder packed, or the cabinet by its file name, so that a line cut short still says it.
TEST_F(MakeCabTest, DescriptionsSayWhatWentWrongFirstAndNameFilesRelatively) {
    writeFile(dir_.file("src/sub/big.bin"), seededBytes(4, 3 * 32768, false));
    struct Case {
        const char* what;
        cab::WriterLimits limits;
        QString source, name;
        QString starts;
    };
    cab::WriterLimits smallCabinet;
    smallCabinet.cabinetSize = 200;
    cab::WriterLimits smallFolder;
    smallFolder.blocksPerFolder = 2;
    const Case cases[] = {
        {"cabinet too large", smallCabinet, dir_.file("src/sub/big.bin"), "sub/big.bin",
         "Can't make OUT.CAB: it would be larger than 200 bytes"},
        {"file too large", smallFolder, dir_.file("src/sub/big.bin"), "sub/big.bin",
         "Can't add sub/big.bin: it is too large for a cabinet"},
        {"file missing", {}, dir_.file("src/sub/gone.txt"), "sub/gone.txt", "Can't open sub/gone.txt: "},
        {"folder as file", {}, dir_.file("src/sub"), "sub", "Can't add sub: it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ObjectRef maker = CreateMakeCab(c.limits);
        maker->Invoke("CreateCab", {text(cab()), kFalse, kFalse, kFalse});
        const RaisedError e = raisedBy([&] {
            maker->Invoke("AddFile", {text(c.source), text(c.name)});
            maker->Invoke("CloseCab", {});
        });
        EXPECT_TRUE(e.description().starts_with(c.starts.toStdString())) << e.what();
        EXPECT_FALSE(holds(e.description(), dir_.path())) << e.what();
        EXPECT_FALSE(QFileInfo::exists(cab()));
    }
}

TEST_F(MakeCabTest, ReleasingAnOpenCabinetAbandonsIt) {
    writeFile(cab(), "earlier cabinet");
    call("CreateCab", {text(cab()), kFalse, kFalse, kFalse});
    call("AddFile", {text(dir_.file("src/sub/b.txt")), std::string("sub/b.txt")});
    maker_.reset();
    EXPECT_EQ(readFile(cab()), QByteArray("earlier cabinet"));
    EXPECT_EQ(entriesOf(dir_.path()), QStringList({"OUT.CAB", "src"}));

    // A new object works on the same path at once.
    maker_ = CreateObject(kMakeCabProgId);
    call("CreateCab", {text(cab()), kFalse, kFalse, kFalse});
    call("AddFile", {text(dir_.file("src/a.txt")), std::string("a.txt")});
    call("CloseCab");
    EXPECT_TRUE(readFile(cab()).startsWith("MSCF"));
}

TEST(Automation, CreatesOnlyRegisteredObjects) {
    EXPECT_NE(CreateObject("MakeCab.MakeCab.1"), nullptr);
    EXPECT_NE(CreateObject("makecab.makecab.1"), nullptr);  // ProgIDs ignore case
    for (const char* progId : {"MakeCab.MakeCab.2", "", "Nothing.Here"}) {
        SCOPED_TRACE(progId);
        const RaisedError e = raisedBy([&] { CreateObject(progId); });
        EXPECT_EQ(e.number(), kErrCannotCreateObject);
        EXPECT_TRUE(holds(e.description(), progId));
    }
}

TEST(Automation, UnregisteringMakesCreationFailUntilRestored) {
    const ObjectFactory builtIn = RegisterObjectFactory(kMakeCabProgId, {});
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(raisedBy([] { CreateObject(kMakeCabProgId); }).number(), kErrCannotCreateObject);
    EXPECT_FALSE(RegisterObjectFactory(kMakeCabProgId, builtIn));
    EXPECT_NE(CreateObject(kMakeCabProgId), nullptr);
}

}  // namespace
}  // namespace brixamo
