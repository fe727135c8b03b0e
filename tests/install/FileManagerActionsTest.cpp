// SPDX-License-Identifier: MIT
// The file-manager actions as installed: each is read the way its file manager reads it, its command
// is run on a real path of every kind it is offered for, and what that made on disk is checked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include "install/InstalledTree.h"

namespace brixamo::test {
namespace {

enum class Kind { Folder, File, Cabinet };

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Folder:
            return "folder";
        case Kind::File:
            return "file";
        case Kind::Cabinet:
            return "cabinet";
    }
    return "?";
}

struct Action {
    QString file;  // below usr/
    QString name;
    QString exec;
    bool tokenised =
        true;       // field codes are arguments of their own (desktop entries); else spliced into the text
    QString quote;  // what the file manager puts around a path it splices in
    bool onePath = false;  // offered only when exactly one item is selected
    QSet<Kind> kinds;
    QString conditions;  // Nemo's Conditions key
};

// The kinds of path a list of media types covers; a "!" before a type takes it away.
QSet<Kind> KindsOfTypes(const QStringList& types) {
    QSet<Kind> kinds, excluded;
    for (const QString& entry : types) {
        const bool negated = entry.startsWith('!');
        const QString type = negated ? entry.mid(1) : entry;
        QSet<Kind> covered;
        if (type == "inode/directory")
            covered = {Kind::Folder};
        else if (type == "all/allfiles" || type == "application/octet-stream")
            covered = {Kind::File, Kind::Cabinet};
        else if (type == "all/all" || type == "*" || type == "*/*")
            covered = {Kind::Folder, Kind::File, Kind::Cabinet};
        else if (type == "application/vnd.ms-cab-compressed")
            covered = {Kind::Cabinet};
        (negated ? excluded : kinds) += covered;
    }
    return kinds - excluded;
}

// Nemo's Extensions key: "dir", "any", "nodirs" or file extensions.
QSet<Kind> KindsOfExtensions(const QStringList& extensions) {
    QSet<Kind> kinds;
    for (const QString& e : extensions) {
        if (e == "dir") kinds += Kind::Folder;
        if (e == "any") kinds += {Kind::Folder, Kind::File, Kind::Cabinet};
        if (e == "nodirs") kinds += {Kind::File, Kind::Cabinet};
        if (e.compare("cab", Qt::CaseInsensitive) == 0) kinds += Kind::Cabinet;
    }
    return kinds;
}

QStringList FilesIn(const InstalledTree& tree, const QString& folder, const QString& pattern) {
    QStringList files;
    for (const QString& name : QDir(tree.usr(folder)).entryList({pattern}, QDir::Files, QDir::Name))
        files << folder + "/" + name;
    return files;
}

QList<Action> InstalledActions(const InstalledTree& tree) {
    QList<Action> actions;
    for (const QString& file : FilesIn(tree, "share/kio/servicemenus", "*.desktop")) {
        const KeyFile keys = readKeyFile(tree.usr(file));
        const auto entry = keys.value("Desktop Entry");
        // KIO reads this key as a list separated by commas: a ";" would be part of the type.
        const QSet<Kind> kinds = KindsOfTypes(listValue(entry.value("MimeType"))) -
                                 KindsOfTypes(entry.value("ExcludeServiceTypes").split(','));
        for (const QString& id : listValue(entry.value("Actions"))) {
            const auto group = keys.value("Desktop Action " + id);
            actions.append({file,
                            group.value("Name"),
                            group.value("Exec"),
                            true,
                            {},
                            entry.value("X-KDE-RequiredNumberOfUrls") == "1",
                            kinds,
                            {}});
        }
    }
    for (const QString& file : FilesIn(tree, "share/nemo/actions", "*.nemo_action")) {
        const auto group = readKeyFile(tree.usr(file)).value("Nemo Action");
        const QString quote = group.value("Quote");
        actions.append({file, group.value("Name"), group.value("Exec"), false,
                        quote == "double"   ? "\""
                        : quote == "single" ? "'"
                                            : "",
                        group.value("Selection").toLower() == "s",
                        KindsOfExtensions(listValue(group.value("Extensions"))) +
                            KindsOfTypes(listValue(group.value("Mimetypes"))),
                        group.value("Conditions")});
    }
    for (const QString& file : FilesIn(tree, "share/file-manager/actions", "*.desktop")) {
        const KeyFile keys = readKeyFile(tree.usr(file));
        const auto entry = keys.value("Desktop Entry");
        for (const QString& id : listValue(entry.value("Profiles"))) {
            const auto profile = keys.value("X-Action-Profile " + id);
            // "SelectionCount==1" reads as the key SelectionCount with the value "=1".
            actions.append({file,
                            entry.value("Name"),
                            profile.value("Exec"),
                            true,
                            {},
                            profile.value("SelectionCount") == "=1",
                            KindsOfTypes(listValue(profile.value("MimeTypes"))),
                            {}});
        }
    }
    return actions;
}

// The command the file manager runs for one selected path.
QStringList CommandFor(const Action& action, const QString& path) {
    const QString url = QUrl::fromLocalFile(path).toString();
    auto expand = [&](const QString& code) {
        return code.startsWith("%u", Qt::CaseInsensitive) ? url : path;
    };
    const QStringList codes = {"%f", "%F", "%u", "%U"};
    if (action.tokenised) {
        QStringList args = splitCommandLine(action.exec);
        for (QString& arg : args)
            if (codes.contains(arg)) arg = expand(arg);
        return args;
    }
    QString text = action.exec;
    for (const QString& code : codes) text.replace(code, action.quote + expand(code) + action.quote);
    return splitCommandLine(text);
}

using Tree = QMap<QString, QByteArray>;

void WriteTree(const QString& root, const Tree& files) {
    for (auto it = files.begin(); it != files.end(); ++it) writeFile(root + "/" + it.key(), it.value());
}

void ExpectTree(const QString& root, const Tree& files) {
    EXPECT_EQ(listTree(root).join(", ").toStdString(), QStringList(files.keys()).join(", ").toStdString())
        << root.toStdString();
    for (auto it = files.begin(); it != files.end(); ++it)
        EXPECT_TRUE(readFile(root + "/" + it.key()) == it.value()) << it.key().toStdString();
}

class FileManagerActions : public InstalledTree::Suite {
  protected:
    // Runs the action's command on path and expects it to succeed.
    void Run(const Action& action, const QString& path) {
        const QStringList command = CommandFor(action, path);
        ASSERT_FALSE(command.isEmpty()) << action.exec.toStdString();
        const ProcessResult r = tree_->runHeadless(command.first(), command.mid(1));
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    // Runs the installed program itself, to make a cabinet or to open one.
    void Brixamo(const QString& path) {
        const ProcessResult r = tree_->runHeadless("brixamo", {path});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // Runs the action's command on path and expects it to fail as the window's error would say.
    void RunFailing(const Action& action, const QString& path, const char* text) {
        const QStringList command = CommandFor(action, path);
        ASSERT_FALSE(command.isEmpty()) << action.exec.toStdString();
        const ProcessResult r = tree_->runHeadless(command.first(), command.mid(1));
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(text))) << r.err.toStdString();
    }

    // The action on a path of one kind, and what must be on disk afterwards. Every name holds two
    // spaces in a row, which a command splitting the path into words and joining it back would lose.
    void RunOn(const Action& action, Kind kind) {
        SCOPED_TRACE(KindName(kind));
        if (action.exec.contains("--compress"))
            Pack(action, kind);
        else if (kind == Kind::Cabinet)
            Unpack(action);
        else
            ADD_FAILURE() << "an Extract action offered on a " << KindName(kind);
    }

    const Tree files_ = {{"summary.txt", seededBytes(7, 5000, true)},
                         {"charts/q1 data.bin", seededBytes(8, 70000, false)}};

    // A Compress action packs whatever it is given, a cabinet too, and never unpacks.
    void Pack(const Action& action, Kind kind) {
        TempDir dir;
        if (kind == Kind::Folder) {
            WriteTree(dir.file("Annual  Report"), files_);
            Run(action, dir.file("Annual  Report"));
            ASSERT_TRUE(QFileInfo(dir.file("ANNUAL  REPORT.CAB")).isFile());
            Brixamo(dir.file("ANNUAL  REPORT.CAB"));
            ExpectTree(dir.file("ANNUAL  REPORT"), files_);
            return;
        }
        writeFile(dir.file("field  notes.txt"), files_["summary.txt"]);
        Run(action, dir.file("field  notes.txt"));
        ASSERT_TRUE(QFileInfo(dir.file("FIELD  NOTES.TX_")).isFile());
        ASSERT_TRUE(QFile::remove(dir.file("field  notes.txt")));
        Brixamo(dir.file("FIELD  NOTES.TX_"));
        EXPECT_TRUE(readFile(dir.file("field  notes.txt")) == files_["summary.txt"]);
        // A cabinet is compressed as the file it is, whatever its name says.
        writeFile(dir.file("Old  Photos/a.txt"), files_["summary.txt"]);
        Brixamo(dir.file("Old  Photos"));
        const QByteArray cabinet = readFile(dir.file("OLD  PHOTOS.CAB"));
        const QString name = kind == Kind::Cabinet ? "photos  backup.cab" : "photos  backup.bin";
        ASSERT_TRUE(QFile::rename(dir.file("OLD  PHOTOS.CAB"), dir.file(name)));
        Run(action, dir.file(name));
        EXPECT_FALSE(QFileInfo::exists(dir.file("photos  backup"))) << "unpacked";
        const QString packed = kind == Kind::Cabinet ? "PHOTOS  BACKUP.CA_" : "PHOTOS  BACKUP.BI_";
        ASSERT_TRUE(QFileInfo(dir.file(packed)).isFile());
        ASSERT_TRUE(QFile::remove(dir.file(name)));
        Brixamo(dir.file(packed));
        EXPECT_TRUE(readFile(dir.file(name)) == cabinet);
    }

    // An Extract action unpacks a cabinet and never packs: a file named as a cabinet that is none is
    // refused, saying so, with nothing written.
    void Unpack(const Action& action) {
        TempDir dir;
        // A cabinet named ...CAB is extracted into a folder...
        WriteTree(dir.file("Old  Photos"), files_);
        Brixamo(dir.file("Old  Photos"));
        ASSERT_TRUE(QDir(dir.file("Old  Photos")).removeRecursively());
        Run(action, dir.file("OLD  PHOTOS.CAB"));
        ExpectTree(dir.file("OLD  PHOTOS"), files_);
        // ...and a single-file cabinet is expanded back to its file.
        writeFile(dir.file("setup  log.txt"), files_["summary.txt"]);
        Brixamo(dir.file("setup  log.txt"));
        ASSERT_TRUE(QFile::remove(dir.file("setup  log.txt")));
        Run(action, dir.file("SETUP  LOG.TX_"));
        EXPECT_TRUE(readFile(dir.file("setup  log.txt")) == files_["summary.txt"]);
        // A download cut short, an error page, another installer's data1.cab.
        TempDir other;
        writeFile(other.file("plain  download.cab"), "<html>Not found</html>");
        RunFailing(action, other.file("plain  download.cab"), "This is not a Cabinet file");
        EXPECT_EQ(listEverything(other.path()), QStringList{"plain  download.cab"});
    }
};

TEST_F(FileManagerActions, EachFileManagerOffersCompressAndExtractOnOnePathAndSaysWhich) {
    const QList<Action> actions = InstalledActions(*tree_);
    for (const char* folder :
         {"share/kio/servicemenus", "share/nemo/actions", "share/file-manager/actions"}) {
        SCOPED_TRACE(folder);
        QSet<Kind> compress, extract;
        for (const Action& a : actions) {
            if (!a.file.startsWith(QLatin1String(folder))) continue;
            SCOPED_TRACE(a.file.toStdString());
            EXPECT_TRUE(a.onePath) << "offered on several paths, which the program refuses as one";
            // The program is told what was picked, so that a file typed by its name alone is never
            // treated the opposite way; no condition needs to look inside it first.
            const QStringList command = CommandFor(a, "/x");
            EXPECT_TRUE(a.conditions.isEmpty()) << a.conditions.toStdString();
            if (a.name == "Compress to cabinet") {
                compress += a.kinds;
                EXPECT_EQ(command, QStringList({"brixamo", "--compress", "/x"}));
            } else if (a.name == "Extract cabinet here") {
                extract += a.kinds;
                EXPECT_EQ(command, QStringList({"brixamo", "--extract", "/x"}));
            } else {
                ADD_FAILURE() << "unknown action " << a.name.toStdString();
            }
        }
        EXPECT_TRUE(compress.contains(Kind::Folder) && compress.contains(Kind::File));
        EXPECT_EQ(extract, QSet<Kind>{Kind::Cabinet});
    }
}

TEST_F(FileManagerActions, NamesAreToldApartFromTheArchiveManagers) {
    // What File Roller, Engrampa and Ark put in the same menus of a cabinet, a folder or a file.
    const QStringList theirs = {"Extract Here",  "Extract here",
                                "Extract To...", "Extract archive here",
                                "Extract to...", "Compress...",
                                "Compress",      "Compress to...",
                                "Extract",       "Extract archive here, autodetect subfolder"};
    const QList<Action> actions = InstalledActions(*tree_);
    ASSERT_GE(actions.size(), 6);
    for (const Action& action : actions) {
        SCOPED_TRACE((action.file + ": " + action.name).toStdString());
        EXPECT_TRUE(action.name.contains("cabinet")) << "the name says what it makes or opens";
        for (const QString& other : theirs) EXPECT_NE(action.name.compare(other, Qt::CaseInsensitive), 0);
    }
}

TEST_F(FileManagerActions, EveryCommandDoesItsWorkOnEachKindOfPath) {
    const QList<Action> actions = InstalledActions(*tree_);
    ASSERT_GE(actions.size(), 6);
    for (const Action& action : actions) {
        SCOPED_TRACE((action.file + ": " + action.name + ": " + action.exec).toStdString());
        ASSERT_FALSE(action.kinds.isEmpty());
        for (Kind kind : {Kind::Folder, Kind::File, Kind::Cabinet})
            if (action.kinds.contains(kind)) RunOn(action, kind);
    }
}

// The desktop entry opens what is typed as a cabinet, and only ever extracts it.
TEST_F(FileManagerActions, TheDesktopEntryExtractsAndNeverPacks) {
    const auto entry = readKeyFile(tree_->usr("share/applications/brixamo.desktop")).value("Desktop Entry");
    const Action open{"share/applications/brixamo.desktop",
                      entry.value("Name"),
                      entry.value("Exec"),
                      true,
                      {},
                      true,
                      KindsOfTypes(listValue(entry.value("MimeType"))),
                      {}};
    EXPECT_EQ(open.kinds, QSet<Kind>{Kind::Cabinet});
    RunOn(open, Kind::Cabinet);
}

TEST(CommandLineSplit, QuotesAndEscapesAsLaunchersDo) {
    const struct {
        const char* line;
        QStringList args;
    } cases[] = {
        {"brixamo %f", {"brixamo", "%f"}},
        {"brixamo  \"/tmp/a  b\"", {"brixamo", "/tmp/a  b"}},
        {"brixamo '/tmp/it\"s'", {"brixamo", "/tmp/it\"s"}},
        {"brixamo \"a\\\"b\\\\c\\d\"", {"brixamo", "a\"b\\c\\d"}},
        {"brixamo a\\ b", {"brixamo", "a b"}},
        {"brixamo \"\"", {"brixamo", ""}},
        {"brixamo \"open", {}},  // unbalanced: nothing is run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitCommandLine(QString::fromUtf8(c.line)), c.args);
    }
}

}  // namespace
}  // namespace brixamo::test
