// SPDX-License-Identifier: MIT
// A click on the window's Cancel button while a cabinet is extracted, with the iteration service's
// threads running ahead: the files on disk are those shown before the click and the one showing.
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
#include "platform/cab/read/ExtractPipeline.h"
#include "platform/desktop/Services.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// Looks at the window in every pass of its event processing; once the line shows the file at
// `after` of names or a later one, clicks Cancel and keeps the name of the file showing.
class ClickCancel : public QObject {
  public:
    ClickCancel(QStringList names, int after) : names_(std::move(names)), after_(after) { post(); }
    QString showing;

  protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        FrmMain* form = frmMain();
        const QString line = form ? WholeCaption(form->lblEcho) : QString();
        for (int i = after_; i < names_.size() && showing.isEmpty(); ++i) {
            if (!line.endsWith("/" + names_[i])) continue;
            showing = names_[i];
            form->cmdCancel->click();
        }
        if (showing.isEmpty()) post();
        return true;
    }

  private:
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
    QStringList names_;
    int after_;
};

class CancelClick : public EngineFixture {
  protected:
    void TearDown() override {
        UnloadMainForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        cab::forceCpuCount(0);
        EngineFixture::TearDown();
    }
    TempDir dir;
};

TEST_F(CancelClick, LeavesTheFilesShownBeforeItAndTheOneShowing) {
    struct Case {
        const char* what;
        int files;
        std::size_t size;
        std::uint16_t folders;
        std::uint16_t typeCompress;  // stored for the large files: the cabinet is made at once
    } const cases[] = {{"200 small files", 200, 3000, 4, cab::kCompressMszip},
                       {"20 files of 8 MiB", 20, 8u << 20, 10, cab::kCompressNone}};
    for (const Case& c : cases) {
        CabRecipe recipe;
        recipe.typeCompress = c.typeCompress;
        recipe.folders = c.folders;
        QStringList names;
        for (int i = 0; i < c.files; ++i) {
            names << QString::asprintf("f%03d.bin", i);
            recipe.files.push_back({"sub\\" + names.back().toStdString(),
                                    seededBytes(static_cast<std::uint32_t>(i), c.size, false),
                                    static_cast<std::uint16_t>(i * c.folders / c.files)});
        }
        const QString cabinet = dir.file(QString("c%1.cab").arg(c.files));
        writeFile(cabinet, buildCabinet(recipe).bytes);
        for (const unsigned threads : {2u, 8u}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            const QString out = dir.file(QString("c%1").arg(c.files));
            QDir(out).removeRecursively();
            cab::forceCpuCount(threads);
            ClickCancel click(names, 3);
            SetCommandLineArgs(Bytes(cabinet));
            Main();
            EXPECT_EQ(LastRunOutcome(), RunOutcome::Done) << "a cancel is no failure";
            EXPECT_EQ(frmMain(), nullptr);
            ASSERT_FALSE(click.showing.isEmpty());
            QStringList expected;
            for (const QString& name : names) {
                expected << "sub/" + name;
                if (name == click.showing) break;
            }
            EXPECT_LT(expected.size(), c.files) << "the click came after the last file";
            EXPECT_EQ(listTree(out), expected);
            EXPECT_EQ(listEverything(out), QStringList({"sub"}) + expected) << "nothing hidden is left";
            for (int i = 0; i < expected.size(); ++i)
                ASSERT_EQ(readFile(out + "/" + expected[i]), recipe.files[static_cast<std::size_t>(i)].data);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

}  // namespace
}  // namespace brixamo::test
