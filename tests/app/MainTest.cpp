// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <optional>

#include "app/modMain.h"
#include "app/window/frmMain.h"
#include "cabinet/EngineFixture.h"
#include "platform/cab/CabBuilder.h"
#include "platform/system/RaisedError.h"
#include "support/Support.h"
#include "util/modApiMessageBox.h"

namespace brixamo::test {
namespace {

using namespace cabstate;

// Counts the times the progress window is shown.
class ShowCounter : public QObject {
  public:
    int shown = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("frmMain")) ++shown;
        return false;
    }
};

struct OpCall {
    QString op;
    QString path;
    QString second;
    bool cancelEnabled = false;
    bool visible = false;
    QString caption;
};

struct BoxCall {
    HWND owner;
    QString text;
    QString caption;
    std::uint32_t type;
    bool windowGone;  // the progress window was unloaded before the box
    bool engineReleased;
};

class MainTest : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ErrorMode = false;
        saved_ = Operations();
        qApp->installEventFilter(&shows);
        const auto record = [this](const char* name, const QString& path, const QString& second) {
            OpCall call;
            call.op = name;
            call.path = path;
            call.second = second;
            if (FrmMain* form = frmMain()) {
                call.cancelEnabled = form->cmdCancel->isEnabled();
                call.visible = form->isVisible();
                call.caption = form->windowTitle();
            }
            calls.push_back(call);
            if (during) during();
            if (cancelDuring) CabCancel = true;
            return result;
        };
        Operations().CabFileCount = [this, record](const std::string& path) {
            record("CabFileCount", Text(path), {});
            return count;
        };
        Operations().CabExtract = [record](const std::string& p, const std::string& d) {
            return record("CabExtract", Text(p), Text(d));
        };
        Operations().CabExpand = [record](const std::string& p, const std::string& d) {
            return record("CabExpand", Text(p), Text(d));
        };
        Operations().CabCompressFile = [record](const std::string& p, const std::string& d) {
            return record("CabCompressFile", Text(p), Text(d));
        };
        Operations().CabCompressFolder = [record](const std::string& p, const std::string& d) {
            return record("CabCompressFolder", Text(p), Text(d));
        };
        SetMessageBoxDouble(
            [this](HWND owner, const QString& text, const QString& caption, std::uint32_t type) {
                boxes.push_back({owner, text, caption, type, frmMain() == nullptr, CabMaker == nullptr});
                UnhookWindowsHookEx(HookHandle);  // no box is activated to remove it
                return 1;
            });
        test::writeFile(dir.file("plain.txt"), "text");
        test::writeFile(dir.file("archive.cab"), "cabinet");
        test::writeFile(dir.file("MYCAB"), "cabinet");
        test::writeFile(dir.file("NAME.EX_"), "cabinet");
        test::writeFile(dir.file("DATA.BIN"), "cabinet");
        test::writeFile(dir.file("Docs/a.txt"), "a");
        // A header cut short, and a whole header of no cabinet (no folder, no file).
        test::writeFile(dir.file("damaged.cab"), QByteArray("MSCF\0\0\0\0cut short", 17));
        QByteArray header(36, '\0');
        header.replace(0, 4, "MSCF");
        header[24] = 3;  // version 1.3
        header[25] = 1;
        test::writeFile(dir.file("DAMAGED.BIN"), header);
        test::writeFile(dir.file("notes.txt"), "MSCF is how my notes start");
        test::writeFile(dir.file("mscf.txt"), "mscf is not the signature");
    }
    void TearDown() override {
        UnloadMainForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qApp->removeEventFilter(&shows);
        Operations() = saved_;
        SetMessageBoxDouble({});
        ErrorMode = false;
        EngineFixture::TearDown();
    }
    void run(const QString& commandLine) {
        SetCommandLineArgs(Bytes(commandLine));
        Main();
    }
    QStringList opNames() const {
        QStringList names;
        for (const OpCall& c : calls) names << c.op;
        return names;
    }

    TempDir dir;
    ShowCounter shows;
    std::vector<OpCall> calls;
    std::vector<BoxCall> boxes;
    std::int32_t count = 0;
    bool result = true;
    bool cancelDuring = false;
    std::function<void()> during;

  private:
    CabOperations saved_;
};

TEST_F(MainTest, DispatchTable) {
    const struct {
        const char* name;
        QString commandLine;
        std::int32_t count;
        QStringList ops;
        QString path;
        bool cancelEnabled;
    } rows[] = {
        {"folder, quoted, trailing slash",
         "  \"" + dir.file("Docs/") + "\"  ",
         0,
         {"CabCompressFolder"},
         dir.file("Docs"),
         true},
        // "." and ".." name a folder as its own name does: the operation gets the clean path, whose
        // last component names the cabinet.
        {"folder named by a trailing dot",
         dir.file("Docs/."),
         0,
         {"CabCompressFolder"},
         dir.file("Docs"),
         true},
        {"folder named by .. and doubled separators",
         dir.file("Docs/") + "/../Docs//",
         0,
         {"CabCompressFolder"},
         dir.file("Docs"),
         true},
        {"cabinet reached through ..",
         dir.file("Docs/../archive.cab"),
         2,
         {"CabFileCount", "CabExtract"},
         dir.file("archive.cab"),
         true},
        {"cabinet ending in cab, lower case",
         dir.file("archive.cab"),
         2,
         {"CabFileCount", "CabExtract"},
         dir.file("archive.cab"),
         true},
        {"cabinet ending in CAB without a dot",
         dir.file("MYCAB"),
         1,
         {"CabFileCount", "CabExtract"},
         dir.file("MYCAB"),
         true},
        {"single-file cabinet",
         dir.file("NAME.EX_"),
         1,
         {"CabFileCount", "CabExpand"},
         dir.file("NAME.EX_"),
         false},
        {"cabinet of several files named otherwise",
         dir.file("DATA.BIN"),
         3,
         {"CabFileCount", "CabExpand"},
         dir.file("DATA.BIN"),
         false},
        {"plain file",
         "\"" + dir.file("plain.txt") + "\"",
         0,
         {"CabFileCount", "CabCompressFile"},
         dir.file("plain.txt"),
         false},
        // A damaged cabinet goes the way its name says, for that operation to report it.
        {"damaged cabinet ending in cab",
         dir.file("damaged.cab"),
         0,
         {"CabFileCount", "CabExtract"},
         dir.file("damaged.cab"),
         true},
        {"damaged cabinet named otherwise",
         dir.file("DAMAGED.BIN"),
         0,
         {"CabFileCount", "CabExpand"},
         dir.file("DAMAGED.BIN"),
         false},
        {"plain file that starts with the signature's letters",
         dir.file("notes.txt"),
         0,
         {"CabFileCount", "CabCompressFile"},
         dir.file("notes.txt"),
         false},
        {"plain file with the signature in the wrong case",
         dir.file("mscf.txt"),
         0,
         {"CabFileCount", "CabCompressFile"},
         dir.file("mscf.txt"),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        shows.shown = 0;
        count = row.count;
        run(row.commandLine);
        ASSERT_EQ(opNames(), row.ops);
        for (const OpCall& call : calls) {
            EXPECT_EQ(call.path, row.path);
            EXPECT_EQ(call.second, "");  // the default destination, beside the source
            EXPECT_TRUE(call.visible);
            EXPECT_EQ(call.caption, "Brixamo");
        }
        EXPECT_TRUE(calls.front().cancelEnabled);  // the probe runs with Cancel still enabled
        EXPECT_EQ(calls.back().cancelEnabled, row.cancelEnabled);
        EXPECT_EQ(shows.shown, 1);
        EXPECT_EQ(frmMain(), nullptr);  // unloaded after success
        EXPECT_EQ(CabMaker, nullptr);   // and the engine released with it
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(ErrorMode);
        EXPECT_EQ(LastRunOutcome(), RunOutcome::Done);
    }
}

// An entry point that says what it wants is obeyed whatever the file holds; without one the
// content decides, as the dispatch table says.
TEST_F(MainTest, IntentOnTheCommandLineChoosesTheOperation) {
    const struct {
        const char* name;
        QStringList arguments;
        std::int32_t count;
        QStringList ops;
        QString path;
        bool cancelEnabled;
    } rows[] = {
        {"extract a file named as a cabinet that is none",
         {"--extract", dir.file("archive.cab")},
         0,
         {"CabFileCount", "CabExtract"},
         dir.file("archive.cab"),
         true},
        {"extract a plain file named otherwise",
         {"--extract", dir.file("plain.txt")},
         0,
         {"CabFileCount", "CabExpand"},
         dir.file("plain.txt"),
         false},
        {"extract a single-file cabinet",
         {"--extract", dir.file("NAME.EX_")},
         1,
         {"CabFileCount", "CabExpand"},
         dir.file("NAME.EX_"),
         false},
        {"extract a cabinet of several files named otherwise: into a folder",
         {"--extract", dir.file("DATA.BIN")},
         3,
         {"CabFileCount", "CabExtract"},
         dir.file("DATA.BIN"),
         true},
        {"extract a folder: the extraction says it is no cabinet",
         {"--extract", dir.file("Docs")},
         0,
         {"CabExtract"},
         dir.file("Docs"),
         true},
        {"compress a cabinet: as the file it is, no probe",
         {"--compress", dir.file("archive.cab")},
         2,
         {"CabCompressFile"},
         dir.file("archive.cab"),
         false},
        {"compress a folder",
         {"--compress", dir.file("Docs/")},
         0,
         {"CabCompressFolder"},
         dir.file("Docs"),
         true},
        {"compress a plain file",
         {"--compress", dir.file("plain.txt")},
         0,
         {"CabCompressFile"},
         dir.file("plain.txt"),
         false},
        {"no intent: a cabinet is extracted",
         {dir.file("archive.cab")},
         2,
         {"CabFileCount", "CabExtract"},
         dir.file("archive.cab"),
         true},
        {"an option after the path is part of the path", {dir.file("Docs"), "--compress"}, 0, {}, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        boxes.clear();
        count = row.count;
        std::vector<std::string> arguments;
        for (const QString& argument : row.arguments) arguments.push_back(Bytes(argument));
        SetCommandLineArgList(arguments);
        Main();
        ASSERT_EQ(opNames(), row.ops);
        if (row.ops.isEmpty()) {
            EXPECT_EQ(LastRunOutcome(), RunOutcome::Refused);
            continue;
        }
        for (const OpCall& call : calls) {
            EXPECT_EQ(call.path, row.path);
            EXPECT_EQ(call.second, "");
            EXPECT_TRUE(call.visible);
        }
        EXPECT_EQ(calls.back().cancelEnabled, row.cancelEnabled);
        EXPECT_EQ(LastRunOutcome(), RunOutcome::Done);
        EXPECT_TRUE(boxes.empty());
    }
}

// Every name Linux allows is handed over as it is; only a text that names nothing is cleaned.
TEST_F(MainTest, APathThatNamesSomethingIsUsedAsGiven) {
    test::writeFile(dir.file("say \"hi\".txt"), "quoted");
    test::writeFile(dir.file(" leading.txt"), "leading");
    test::writeFile(dir.file("trailing.txt "), "trailing");
    test::writeFile(dir.file("notes /a.txt"), "folder with a trailing space");
    test::writeFile(dir.file("\"both\".txt"), "the quoted one");
    test::writeFile(dir.file("both.txt"), "the bare one");
    const struct {
        const char* name;
        QString commandLine;
        QString op;
        QString path;
    } rows[] = {
        {"double quotes in the name", dir.file("say \"hi\".txt"), "CabCompressFile",
         dir.file("say \"hi\".txt")},
        {"a leading space", dir.file(" leading.txt"), "CabCompressFile", dir.file(" leading.txt")},
        {"a trailing space", dir.file("trailing.txt "), "CabCompressFile", dir.file("trailing.txt ")},
        {"a folder ending in a space", dir.file("notes "), "CabCompressFolder", dir.file("notes ")},
        {"that folder with a trailing separator", dir.file("notes /"), "CabCompressFolder",
         dir.file("notes ")},
        {"a relative name with a leading space", " leading.txt", "CabCompressFile", dir.file(" leading.txt")},
        {"quoted and bare both exist: the name as given", dir.file("\"both\".txt"), "CabCompressFile",
         dir.file("\"both\".txt")},
        {"quotes around a name that exists without them", "\"" + dir.file("both.txt") + "\"",
         "CabCompressFile", dir.file("both.txt")},
        {"spaces around a name that exists without them", "  " + dir.file("plain.txt") + "  ",
         "CabCompressFile", dir.file("plain.txt")},
    };
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        boxes.clear();
        count = 0;
        run(row.commandLine);
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text.toStdString());
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().op, row.op);
        EXPECT_EQ(calls.back().path, row.path);
    }
    QDir::setCurrent(before);
}

TEST_F(MainTest, FalseResultIsACancelOnlyWhereCancelIsHonoured) {
    const struct {
        QString file;
        std::int32_t count;
        bool cancelled;
        bool errorMode;
    } rows[] = {
        {"Docs", 0, true, false},     {"archive.cab", 2, true, false}, {"NAME.EX_", 1, true, true},
        {"plain.txt", 0, true, true}, {"Docs", 0, false, true},        {"archive.cab", 2, false, true},
        {"NAME.EX_", 1, false, true}, {"plain.txt", 0, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE((row.file + (row.cancelled ? " cancelled" : " failed")).toStdString());
        UnloadMainForm();
        ErrorMode = false;
        CabCancel = false;
        calls.clear();
        count = row.count;
        result = false;
        cancelDuring = row.cancelled;
        run(dir.file(row.file));
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(ErrorMode, row.errorMode);
        if (row.errorMode) {
            ASSERT_NE(frmMain(), nullptr);
            EXPECT_TRUE(frmMain()->isVisible());
            EXPECT_EQ(frmMain()->windowTitle(), "Brixamo - Error");
            EXPECT_EQ(frmMain()->cmdCancel->text(), "Close");
            EXPECT_TRUE(frmMain()->cmdCancel->isEnabled());  // also after running disabled
            EXPECT_NE(CabMaker, nullptr);                    // the engine is released only at unload
            EXPECT_EQ(LastRunOutcome(), RunOutcome::OperationFailed);
        } else {
            EXPECT_EQ(frmMain(), nullptr);
            EXPECT_EQ(LastRunOutcome(), RunOutcome::Done);
        }
    }
}

// Headless no widget is made: the engine echoes through the stand-in label, every outcome releases
// it, and a failure is an error mode without a window.
TEST_F(MainTest, HeadlessRunsMakeNoWindowAndReleaseTheEngine) {
    const bool wasHeadless = IsHeadless();
    SetHeadless(true);
    const struct {
        const char* file;
        bool result;
        RunOutcome outcome;
    } rows[] = {
        {"Docs", true, RunOutcome::Done},
        {"Docs", false, RunOutcome::OperationFailed},
        {"NAME.EX_", false, RunOutcome::OperationFailed},
        {"missing", true, RunOutcome::Refused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + (row.result ? " succeeding" : " failing"));
        ErrorMode = false;
        calls.clear();
        boxes.clear();
        count = 1;
        result = row.result;
        bool echoOn = false;
        bool standIn = false;
        during = [&] {
            echoOn = CabEchoOn;
            standIn = CabLabelDC == kStandardErrorDC && CabLabel.data() == 0;
        };
        run(dir.file(row.file));
        EXPECT_EQ(frmMain(), nullptr);
        EXPECT_EQ(shows.shown, 0);
        EXPECT_EQ(LastRunOutcome(), row.outcome);
        EXPECT_EQ(ErrorMode, row.outcome == RunOutcome::OperationFailed);
        EXPECT_EQ(CabMaker, nullptr) << "released at the end of the run";
        if (row.outcome == RunOutcome::Refused) {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(boxes.size(), 1u);
        } else {
            ASSERT_FALSE(calls.empty());
            EXPECT_TRUE(echoOn && standIn) << "the engine echoes through the stand-in";
        }
    }
    during = nullptr;
    SetHeadless(wasHeadless);
}

TEST_F(MainTest, RefusalsShowTheCentredBoxAndNeverTheWindow) {
    const QString pad(13, u' ');
    const struct {
        const char* name;
        QString commandLine;
        std::optional<QString> version;
        QString text;
    } rows[] = {
        {"no argument", "", std::nullopt, "You have made an invalid selection" + pad},
        {"only spaces and quotes", "  \"\"  ", std::nullopt, "You have made an invalid selection" + pad},
        {"missing path", dir.file("missing"), std::nullopt, "You have made an invalid selection" + pad},
        {"two quoted paths", "\"" + dir.file("plain.txt") + "\" \"" + dir.file("Docs") + "\"", std::nullopt,
         "You have made an invalid selection" + pad},
        {"refused version", dir.file("plain.txt"), "6.1", "Can't initialize cabinet module" + pad},
        {"an intent without a path", "--extract", std::nullopt, "You have made an invalid selection" + pad},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.clear();
        shows.shown = 0;
        injectVersion(row.version.value_or("5.1"));
        run(row.commandLine);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(shows.shown, 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, 0u);
        EXPECT_EQ(boxes[0].text, row.text);
        EXPECT_EQ(boxes[0].caption, "Brixamo - Error");
        EXPECT_EQ(boxes[0].type, 0x30u);
        EXPECT_TRUE(boxes[0].windowGone);
        EXPECT_TRUE(boxes[0].engineReleased);
        EXPECT_FALSE(ErrorMode);
        EXPECT_EQ(LastRunOutcome(), RunOutcome::Refused);
    }
}

TEST_F(MainTest, MissingCompressorIsAStartUpRefusal) {
    unregisterMaker();
    run(dir.file("plain.txt"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Can't initialize cabinet module             ");
    EXPECT_TRUE(calls.empty());
}

TEST_F(MainTest, UnexpectedErrorsShowTheirNumberAndDescription) {
    const struct {
        std::function<void()> raise;
        QString text;
    } rows[] = {
        {[] { throw RaisedError(5, "D"); }, "Main '5'   \r\n\r\nD   \r\n"},
        {[] { throw RaisedError(-2147024891, "Access is denied."); },
         "Main '-2147024891'   \r\n\r\nAccess is denied.   \r\n"},
        {[] { throw std::bad_alloc(); }, "Main '7'   \r\n\r\nOut of memory   \r\n"},
    };
    for (const auto& row : rows) {
        boxes.clear();
        during = row.raise;
        run(dir.file("Docs"));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, row.text);
        EXPECT_EQ(boxes[0].caption, "Brixamo - Error");
        EXPECT_EQ(boxes[0].type, 0x10u);
        EXPECT_TRUE(boxes[0].windowGone);
        EXPECT_TRUE(boxes[0].engineReleased);
        EXPECT_EQ(LastRunOutcome(), RunOutcome::Unexpected);
    }
}

void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
}

TEST_F(MainTest, EscAndEnterCancelOnlyWhileTheButtonIsEnabled) {
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        SCOPED_TRACE(key);
        bool cancelled = false;
        during = [&] {
            CabCancel = false;
            press(frmMain(), key);
            cancelled = CabCancel;
        };
        // Extraction: the button is enabled, so the key is a click that sets the flag.
        count = 2;
        calls.clear();
        run(dir.file("archive.cab"));
        EXPECT_EQ(opNames().back(), "CabExtract");
        EXPECT_TRUE(cancelled);
        // Expansion: disabled, nothing happens.
        count = 1;
        calls.clear();
        run(dir.file("NAME.EX_"));
        EXPECT_EQ(opNames().back(), "CabExpand");
        EXPECT_FALSE(cancelled);
    }
}

TEST_F(MainTest, WindowManagerCloseIsRefusedWhileWorking) {
    bool stillThere = false;
    during = [&] {
        frmMain()->close();  // Alt+F4
        DoEvents();
        stillThere = frmMain() && frmMain()->isVisible() && CabMaker != nullptr;
    };
    run(dir.file("Docs"));
    EXPECT_TRUE(stillThere);
    EXPECT_EQ(frmMain(), nullptr);  // unloaded normally afterwards
}

TEST_F(MainTest, CloseInErrorModeUnloadsAndReleasesTheEngine) {
    for (const char* how : {"click", "escape", "enter", "window manager"}) {
        SCOPED_TRACE(how);
        ErrorMode = false;
        result = false;
        run(dir.file("plain.txt"));
        FrmMain* form = frmMain();
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(ErrorMode);
        const QString what(how);
        if (what == "click")
            form->cmdCancel->click();
        else if (what == "escape")
            press(form, Qt::Key_Escape);
        else if (what == "enter")
            press(form, Qt::Key_Return);
        else
            form->close();
        EXPECT_EQ(frmMain(), nullptr);
        EXPECT_EQ(CabMaker, nullptr);
        EXPECT_FALSE(form->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// In error mode the line keeps the operation's text; why it failed is in the line's tooltip, with
// the whole text, and the line can be selected and copied.
TEST_F(MainTest, ErrorModeShowsTheCauseInTheTooltip) {
    Operations() = EngineOperations();
    CabRecipe recipe;
    recipe.files = {{"a.txt", "a"}};
    test::writeFile(dir.file("data.cab"), buildCabinet(recipe).bytes);
    test::writeFile(dir.file("data"), "a file where the folder would go");
    run(dir.file("data.cab"));
    FrmMain* form = frmMain();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(ErrorMode);
    EXPECT_EQ(form->lblEcho->text(), "Can't create destination folder");
    EXPECT_EQ(form->lblEcho->toolTip(),
              "Can't create destination folder\ncan't create folder " + dir.file("data") + ": File exists");
    EXPECT_TRUE(form->lblEcho->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

TEST_F(MainTest, CancelClickWhileWorkingOnlySetsTheFlag) {
    bool visible = false;
    QString text;
    during = [&] {
        frmMain()->cmdCancel->click();
        frmMain()->cmdCancel->click();
        visible = frmMain()->isVisible();
        text = frmMain()->cmdCancel->text();
    };
    result = false;
    run(dir.file("Docs"));
    EXPECT_TRUE(visible);
    EXPECT_EQ(text, "Cancel");
    EXPECT_TRUE(CabCancel);
    EXPECT_EQ(frmMain(), nullptr);  // a cancel, not a failure
}

}  // namespace
}  // namespace brixamo::test
