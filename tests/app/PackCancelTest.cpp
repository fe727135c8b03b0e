// SPDX-License-Identifier: MIT
// Cancel clicked on the window's button a few files into packing a folder, with 2 and with 8
// compressors: the line showed the file being compressed, the run stops at the next file, and
// neither a cabinet nor a temporary is left beside the folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPushButton>
#include <atomic>
#include <memory>

#include "app/modMain.h"
#include "app/window/frmMain.h"
#include "cabinet/EngineFixture.h"
#include "cabinet/OperationFixture.h"
#include "platform/cab/CountingCompressor.h"
#include "platform/components/MakeCab.h"
#include "platform/desktop/Services.h"
#include "support/Support.h"
#include "util/modApiUtils.h"

namespace brixamo::test {
namespace {

// The real compressor object, with the files it was given.
class WatchedMaker final : public AutomationObject {
  public:
    WatchedMaker(std::unique_ptr<AutomationObject> real, QStringList& added)
        : real_(std::move(real)), added_(added) {}
    Variant Invoke(std::string_view method, const VariantList& args) override {
        if (method == "AddFile" && !args.empty() && std::holds_alternative<std::string>(args[0]))
            added_ << QString::fromStdString(std::get<std::string>(args[0]));
        return real_->Invoke(method, args);
    }

  private:
    std::unique_ptr<AutomationObject> real_;
    QStringList& added_;
};

struct Folder {
    const char* what;
    int files;
    int fileBytes;
};
void PrintTo(const Folder& f, std::ostream* os) {
    *os << f.what;
}

// The compressor's ProgID names factory for the scope.
class FactoryScope {
  public:
    explicit FactoryScope(ObjectFactory factory)
        : previous_(RegisterObjectFactory(kMakeCabProgId, std::move(factory))) {}
    ~FactoryScope() { RegisterObjectFactory(kMakeCabProgId, previous_); }
    FactoryScope(const FactoryScope&) = delete;
    FactoryScope& operator=(const FactoryScope&) = delete;

  private:
    ObjectFactory previous_;
};

class PackCancelTest : public ::testing::TestWithParam<Folder> {
  protected:
    void SetUp() override { resetEngineState(); }
    void TearDown() override {
        closeWindow();
        resetEngineState();
    }
    static void closeWindow() {
        UnloadMainForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

constexpr int kClickAt = 3;  // the file whose line shows when Cancel is clicked

TEST_P(PackCancelTest, ClickAFewFilesInStopsAtTheNextFileAndLeavesNothing) {
    const Folder folder = GetParam();
    TempDir dir;
    // Text-like, so that it compresses as real files do; each file its own.
    const QByteArray body = seededBytes(7, static_cast<std::size_t>(folder.fileBytes), true);
    for (int i = 0; i < folder.files; ++i) {
        QByteArray data = body;
        data.replace(0, 8, QByteArray::number(i).rightJustified(8, '0'));
        writeFile(dir.file(QString("Tree/d%1/f%2.dat").arg(i / 50).arg(i, 3, 10, QChar('0'))), data);
    }
    const QStringList files = Texts(ListFiles(Bytes(dir.file("Tree")), true, "*").paths());
    ASSERT_EQ(files.size(), folder.files);

    for (const unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        std::atomic<std::uint64_t> encoded{0};
        QStringList added;
        const FactoryScope watched([&] {
            return std::make_unique<WatchedMaker>(CreateMakeCab({}, threads, cab::test::counting(encoded)),
                                                  added);
        });
        FrmMain* form = LoadMainForm();
        ASSERT_TRUE(CabInit(LabelRef(HandleOf(form->lblEcho))));
        ShowMainForm();

        QString shownAtClick;
        std::uint64_t encodedAtClick = 0;
        const QString clicked = Text(PathFileName(Bytes(files[kClickAt])));
        CancelWhenShown click(*form->lblEcho, clicked, [&] {
            shownAtClick = WholeCaption(form->lblEcho);
            encodedAtClick = encoded.load();
            form->cmdCancel->click();
        });

        EXPECT_FALSE(CabCompressFolder(Bytes(dir.file("Tree")), ""));
        ASSERT_TRUE(click.fired());
        EXPECT_TRUE(CabCancel);
        EXPECT_TRUE(shownAtClick.endsWith(files[kClickAt])) << shownAtClick.toStdString();
        // The file showing is still added, and no later one.
        EXPECT_EQ(added, files.mid(0, kClickAt + 1));
        // The line did not run ahead of the compressors: what came before the file showing was
        // compressed, but for the bounded share still outstanding.
        const std::uint64_t before = std::uint64_t{kClickAt} * static_cast<std::uint64_t>(folder.fileBytes);
        const std::uint64_t outstanding = threads * cab::kOutstandingPerCompressor;
        EXPECT_GE(encodedAtClick + outstanding, before) << encodedAtClick << " bytes compressed at the click";
        QStringList beside =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(beside, QStringList({"Tree"})) << "no cabinet and no temporary is left";

        closeWindow();
        resetEngineState();
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, PackCancelTest,
                         ::testing::Values(Folder{"small", 200, 3000}, Folder{"large", 20, 8 << 20}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace brixamo::test
