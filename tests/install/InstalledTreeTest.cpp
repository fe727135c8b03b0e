// SPDX-License-Identifier: MIT
// What `cmake --install` puts in a package: the program, the desktop entry, the file-manager actions,
// the icon at every size, the manual page and the metainfo, each as its consumer needs it.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "install/InstalledTree.h"

namespace brixamo::test {
namespace {

using InstalledTreeTest = InstalledTree::Suite;

TEST_F(InstalledTreeTest, HoldsEveryFileWhereItsConsumerLooks) {
    const struct {
        const char* path;
        bool executable;
    } files[] = {
        {"bin/brixamo", true},
        {BRIXAMO_MODULE_INSTALL_DIR "/brixamo-desktop.so", false},
        {"share/applications/brixamo.desktop", false},
        // Dolphin ignores a service menu that is not executable.
        {"share/kio/servicemenus/brixamo-compress.desktop", true},
        {"share/kio/servicemenus/brixamo-extract.desktop", true},
        {"share/nemo/actions/brixamo-compress.nemo_action", false},
        {"share/nemo/actions/brixamo-extract.nemo_action", false},
        {"share/file-manager/actions/brixamo-compress.desktop", false},
        {"share/file-manager/actions/brixamo-extract.desktop", false},
        {"share/icons/hicolor/scalable/apps/brixamo.svg", false},
        {"share/man/man1/brixamo.1", false},
        {"share/metainfo/org.brixamo.Brixamo.metainfo.xml", false},
        {"share/doc/brixamo/README", false},
        {"share/doc/brixamo/LICENSE", false},
        {"share/doc/brixamo/NEWS", false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const QFileInfo info(tree_->usr(f.path));
        EXPECT_TRUE(info.isFile());
        if (f.executable) {
            EXPECT_TRUE(info.isExecutable());
        }
    }
    // The installed program runs: with no path it refuses, as it must.
    const ProcessResult r = tree_->runHeadless(tree_->usr("bin/brixamo"), {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("You have made an invalid selection")) << r.err.toStdString();
}

TEST_F(InstalledTreeTest, ProgramFindsItsDesktopModuleInTheLibraryFolder) {
    // A platform of its own kind is a display only trying tells: the module is loaded for it.
    const ProcessResult r =
        tree_->runHeadless(tree_->usr("bin/brixamo"), {}, {"QT_QPA_PLATFORM=linuxfb", "LD_DEBUG=files"});
    EXPECT_FALSE(r.err.contains("The window cannot be shown")) << r.err.toStdString();
    const QString module =
        QFileInfo(tree_->usr(BRIXAMO_MODULE_INSTALL_DIR "/brixamo-desktop.so")).canonicalFilePath();
    ASSERT_FALSE(module.isEmpty());
    bool loaded = false;
    static const QRegularExpression file(QStringLiteral("file=(\\S+)"));
    for (auto it = file.globalMatch(QString::fromUtf8(r.err)); it.hasNext() && !loaded;)
        loaded = QFileInfo(it.next().captured(1)).canonicalFilePath() == module;
    EXPECT_TRUE(loaded) << r.err.toStdString();
}

// The two meet only through their tables: the program offers the module no symbol, and the module
// needs none of the program's (it links with every reference resolved).
TEST_F(InstalledTreeTest, TheProgramExportsNothingAndTheModuleTakesNothingFromIt) {
    const ProcessResult exported = runProcess("nm", {"-D", "--defined-only", tree_->usr("bin/brixamo")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
    EXPECT_TRUE(exported.out.trimmed().isEmpty()) << exported.out.toStdString();
    const ProcessResult needed = runProcess(
        "nm", {"-D", "--undefined-only", "-C", tree_->usr(BRIXAMO_MODULE_INSTALL_DIR "/brixamo-desktop.so")});
    ASSERT_EQ(needed.exitCode, 0) << needed.err.toStdString();
    EXPECT_FALSE(needed.out.contains("brixamo::")) << needed.out.toStdString();
    EXPECT_TRUE(needed.out.contains("QApplication")) << "the module is the one that links the toolkit";
}

TEST_F(InstalledTreeTest, DesktopEntryOpensCabinetsOnlyAndStaysOutOfMenus) {
    const auto entry = readKeyFile(tree_->usr("share/applications/brixamo.desktop")).value("Desktop Entry");
    // Claiming folders would make opening a folder pack it; a menu item could only be refused.
    EXPECT_EQ(listValue(entry.value("MimeType")), QStringList{"application/vnd.ms-cab-compressed"});
    EXPECT_EQ(entry.value("NoDisplay"), "true");
    // Opening a file typed as a cabinet by its name only ever extracts it.
    EXPECT_EQ(entry.value("Exec"), "brixamo --extract %f");
    EXPECT_TRUE(QFileInfo(tree_->usr("bin/" + entry.value("TryExec"))).isExecutable());
    EXPECT_EQ(entry.value("Icon"), "brixamo");
    EXPECT_EQ(listValue(entry.value("Categories")), QStringList({"Utility", "Archiving", "Compression"}));
}

TEST_F(InstalledTreeTest, IconIsThereAtEverySizeAndScalable) {
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage icon(tree_->usr(QStringLiteral("share/icons/hicolor/%1x%1/apps/brixamo.png").arg(size)));
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(icon.hasAlphaChannel());
        EXPECT_NE(qAlpha(icon.pixel(size / 2, size / 2)), 0);  // the picture fills the middle
        EXPECT_EQ(qAlpha(icon.pixel(0, size - 1)), 0);         // and leaves the corners clear
    }
    QFile svg(tree_->usr("share/icons/hicolor/scalable/apps/brixamo.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    while (!xml.atEnd() && !xml.isStartElement()) xml.readNext();
    EXPECT_EQ(xml.name(), QStringLiteral("svg"));
    EXPECT_EQ(xml.attributes().value("viewBox"), QStringLiteral("0 0 256 256"));
    while (!xml.atEnd()) xml.readNext();
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
}

TEST_F(InstalledTreeTest, MetainfoDescribesThisReleaseAndOffersNothingToLaunch) {
    QFile file(tree_->usr("share/metainfo/org.brixamo.Brixamo.metainfo.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString firstRelease, mediatype;
    bool launchable = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QStringLiteral("launchable")) launchable = true;
        if (xml.name() == QStringLiteral("mediatype")) mediatype = xml.readElementText();
        if (xml.name() == QStringLiteral("release") && firstRelease.isEmpty())
            firstRelease = xml.attributes().value("version").toString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // A software centre's Launch button would start it without a file, which it can only refuse: it
    // is found by the type of file it opens instead.
    EXPECT_FALSE(launchable);
    EXPECT_EQ(mediatype, QStringLiteral("application/vnd.ms-cab-compressed"));
    EXPECT_EQ(firstRelease, QStringLiteral(BRIXAMO_VERSION));  // the newest release comes first
}

QStringList Languages() {
    QFile file(QStringLiteral(BRIXAMO_SOURCE_DIR "/po/LINGUAS"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList languages;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty() && !line.startsWith('#'))
            languages << QString::fromUtf8(line.trimmed());
    return languages;
}

// The texts a person reads in each installed key file, and the file in resources/ it is made from.
const struct {
    const char* file;
    const char* source;
    const char* group;
    QStringList keys;
} kReadTexts[] = {
    {"share/applications/brixamo.desktop", "brixamo.desktop", "Desktop Entry", {"GenericName", "Comment"}},
    {"share/kio/servicemenus/brixamo-compress.desktop",
     "actions/kio/brixamo-compress.desktop",
     "Desktop Action compressToCabinet",
     {"Name"}},
    {"share/kio/servicemenus/brixamo-extract.desktop",
     "actions/kio/brixamo-extract.desktop",
     "Desktop Action extractHere",
     {"Name"}},
    {"share/nemo/actions/brixamo-compress.nemo_action",
     "actions/nemo/brixamo-compress.nemo_action",
     "Nemo Action",
     {"Name", "Comment"}},
    {"share/nemo/actions/brixamo-extract.nemo_action",
     "actions/nemo/brixamo-extract.nemo_action",
     "Nemo Action",
     {"Name", "Comment"}},
    {"share/file-manager/actions/brixamo-compress.desktop",
     "actions/file-manager/brixamo-compress.desktop",
     "Desktop Entry",
     {"Name", "Tooltip"}},
    {"share/file-manager/actions/brixamo-extract.desktop",
     "actions/file-manager/brixamo-extract.desktop",
     "Desktop Entry",
     {"Name", "Tooltip"}},
};

TEST_F(InstalledTreeTest, MenusAndEntrySpeakEveryLanguageAndKeepTheirEnglish) {
    const QStringList languages = Languages();
    ASSERT_GE(languages.size(), 9);
    for (const auto& t : kReadTexts) {
        SCOPED_TRACE(t.file);
        const auto group = readKeyFile(tree_->usr(t.file)).value(t.group);
        const auto source =
            readKeyFile(QStringLiteral(BRIXAMO_SOURCE_DIR "/resources/") + QLatin1String(t.source))
                .value(t.group);
        for (const QString& key : t.keys) {
            SCOPED_TRACE(key.toStdString());
            // The English, which the C locale and every language without a catalogue read, exactly
            // as written.
            const QString english = group.value(key);
            ASSERT_FALSE(english.isEmpty());
            EXPECT_EQ(english, source.value(key));
            for (const QString& lang : languages) {
                SCOPED_TRACE(lang.toStdString());
                const QString translated = group.value(key + "[" + lang + "]");
                EXPECT_FALSE(translated.isEmpty());
                EXPECT_NE(translated, english);
            }
        }
    }
    // The metainfo: its summary and each paragraph in every language, the English ones unmarked.
    QFile file(tree_->usr("share/metainfo/org.brixamo.Brixamo.metainfo.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QMap<QString, int> summaries, paragraphs;
    bool inReleases = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == QStringLiteral("releases"))
            inReleases = false;
        if (token != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QStringLiteral("releases")) inReleases = true;
        const QString lang = xml.attributes().value("xml:lang").toString();
        if (xml.name() == QStringLiteral("summary")) ++summaries[lang];
        if (xml.name() == QStringLiteral("p") && !inReleases) ++paragraphs[lang];
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(summaries.value(QString()), 1);
    for (const QString& lang : languages) {
        SCOPED_TRACE(lang.toStdString());
        EXPECT_EQ(summaries.value(lang), 1);
        EXPECT_EQ(paragraphs.value(lang), paragraphs.value(QString()));
    }
}

// The validators a distribution runs on a package; each runs where it is installed (the test script
// installs them).
TEST_F(InstalledTreeTest, ValidatorsAcceptTheEntryTheMetainfoAndTheManualPage) {
    const struct {
        const char* program;
        QStringList args;
        const char* file;
    } checks[] = {
        {"desktop-file-validate", {}, "share/applications/brixamo.desktop"},
        {"appstreamcli",
         {"validate", "--no-net", "--explain"},
         "share/metainfo/org.brixamo.Brixamo.metainfo.xml"},
        {"groff", {"-man", "-ww", "-z", "-t"}, "share/man/man1/brixamo.1"},
    };
    int ran = 0;
    for (const auto& c : checks) {
        SCOPED_TRACE(c.program);
        const QString program = findProgram(c.program);
        if (program.isEmpty()) {
            std::printf("%s is not installed: not checked\n", c.program);
            continue;
        }
        ++ran;
        const ProcessResult r = runProcess(program, c.args + QStringList{tree_->usr(c.file)});
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        // desktop-file-validate prints hints and warnings with a zero status; groff warns on stderr.
        if (QByteArray(c.program) != "appstreamcli") {
            EXPECT_EQ(r.out + r.err, QByteArray()) << c.file;
        }
    }
    if (ran == 0) GTEST_SKIP() << "no validator is installed";
}

}  // namespace
}  // namespace brixamo::test
