// SPDX-License-Identifier: MIT
// A click on Cancel against a file that then fails: the run is a failure whenever the click came,
// and only a stop made by the cancel test itself is a silent cancel. Real engine, real window
// (offscreen), a real full disk.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include "app/modMain.h"
#include "app/window/frmMain.h"
#include "cabinet/EngineFixture.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "platform/components/MakeCab.h"
#include "platform/desktop/Services.h"
#include "support/SmallTmpfs.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// Looks at the window in every pass of its event processing, and clicks Cancel once the line
// shows the file named `at`.
class ClickWhenShown : public QObject {
  public:
    explicit ClickWhenShown(QString at) : at_(std::move(at)) { post(); }
    bool clicked = false;

  protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        FrmMain* form = frmMain();
        if (form && WholeCaption(form->lblEcho).endsWith("/" + at_)) {
            clicked = true;
            form->cmdCancel->click();
            return true;
        }
        post();
        return true;
    }

  private:
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
    QString at_;
};

class CancelAndFailure : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The real compressor, as the program has it.
        RegisterObjectFactory(kMakeCabProgId, [] { return CreateMakeCab(); });
        ErrorMode = false;
    }
    void TearDown() override {
        UnloadMainForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ErrorMode = false;
        EngineFixture::TearDown();
    }
    RunOutcome runClickingAt(const QString& path, const QString& at) {
        ClickWhenShown click(at);
        SetCommandLineArgs(Bytes(path));
        Main();
        EXPECT_TRUE(click.clicked) << "the line never showed " << at.toStdString();
        return LastRunOutcome();
    }
};

TEST_F(CancelAndFailure, AFileThatFailsAfterTheClickFailsTheRun) {
    SmallTmpfs disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
    // Small as a cabinet, twice the disk once extracted.
    const QByteArray big = QByteArray("All work and no play makes a dull cabinet.\n").repeated(50000);
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.files = {{"a.txt", "first"}, {"big.txt", big}, {"z.txt", "last"}};
    writeFile(disk.file("full.cab"), buildCabinet(recipe).bytes);
    // A folder whose cabinet cannot fit beside it: its big file does not compress.
    writeFile(disk.file("Docs/a.txt"), "first");
    writeFile(disk.file("Docs/big.bin"), seededBytes(5, 600 * 1024, false));
    writeFile(disk.file("Docs/z.txt"), "last");

    const struct {
        const char* name;
        QString path;
        QString clickAt;
        RunOutcome outcome;
        QStringList left;  // what is on the disk afterwards, beside what was there
    } rows[] = {
        {"extraction: the click while the file that fails shows",
         disk.file("full.cab"),
         "big.txt",
         RunOutcome::OperationFailed,
         {"full/a.txt"}},
        {"extraction: the click before it: stopped by the test, silent",
         disk.file("full.cab"),
         "a.txt",
         RunOutcome::Done,
         {"full/a.txt"}},
        // A file added before the click is compressed on the side; the cabinet that holds it is
        // given up at the next file's test, so only the last file's click meets a failure: the
        // saving that follows it.
        {"packing: the click while the last file shows, then the cabinet fails",
         disk.file("Docs"),
         "z.txt",
         RunOutcome::OperationFailed,
         {}},
        {"packing: the click before it: stopped by the test, silent",
         disk.file("Docs"),
         "a.txt",
         RunOutcome::Done,
         {}},
    };
    const QStringList before = listTree(disk.path());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ErrorMode = false;
        EXPECT_EQ(runClickingAt(row.path, row.clickAt), row.outcome);
        const bool failed = row.outcome == RunOutcome::OperationFailed;
        EXPECT_EQ(ErrorMode, failed);
        // A failure keeps the window open in error mode; a cancel closes it.
        EXPECT_EQ(frmMain() != nullptr, failed);
        if (failed && frmMain()) {
            EXPECT_EQ(frmMain()->cmdCancel->text(), "Close");
            EXPECT_FALSE(WholeCaption(frmMain()->lblEcho).endsWith(row.clickAt)) << "the failure is shown";
        }
        QStringList after = listTree(disk.path());
        for (const QString& was : before) after.removeOne(was);
        EXPECT_EQ(after, row.left);
        UnloadMainForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir(disk.file("full")).removeRecursively();
    }
}

}  // namespace
}  // namespace brixamo::test
