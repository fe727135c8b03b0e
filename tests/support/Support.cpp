// SPDX-License-Identifier: MIT
#include "support/Support.h"

#include "platform/system/LocalBytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <random>

namespace brixamo::test {

std::string Bytes(const QString& text) {
    return LocalBytesOf(text);
}

QString Text(std::string_view bytes) {
    return FromLocalBytes(bytes);
}

QStringList Texts(const std::vector<std::string>& bytes) {
    QStringList texts;
    for (const std::string& b : bytes) texts << Text(b);
    return texts;
}

TempDir::TempDir() {
    QTemporaryDir dir(QDir::tempPath() + "/brixamo-test-XXXXXX");
    dir.setAutoRemove(false);
    path_ = dir.path();
}

TempDir::~TempDir() {
    // Read-only files and folders extracted by a test must not keep the tree alive.
    QDirIterator it(path_, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QDir(path_).removeRecursively();
}

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

void writeFileBytes(const QByteArray& path, const QByteArray& data) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    EXPECT_EQ(::write(fd, data.constData(), static_cast<std::size_t>(data.size())), data.size());
    ::close(fd);
}

QByteArray readFileBytes(const QByteArray& path) {
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, n);
    ::close(fd);
    return data;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString sha256Hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray seededBytes(std::uint32_t seed, std::size_t size, bool compressible) {
    std::mt19937 rng(seed);
    QByteArray out(static_cast<qsizetype>(size), '\0');
    static const char words[][8] = {"cabinet", "folder ", "stream ", "block  ", "window ", "\n"};
    for (std::size_t i = 0; i < size;) {
        if (compressible) {
            const char* w = words[rng() % 6];
            for (const char* p = w; *p && i < size; ++p) out[static_cast<qsizetype>(i++)] = *p;
        } else {
            out[static_cast<qsizetype>(i++)] = static_cast<char>(rng());
        }
    }
    return out;
}

std::optional<QString> corpusDir() {
    // BRIXAMO_CORPUS names it for a work tree that has no shared/ beside it; a worktree of the
    // folder of worktrees finds it two levels up.
    const QString fromEnv = qEnvironmentVariable("BRIXAMO_CORPUS");
    const QString source = QString::fromUtf8(BRIXAMO_SOURCE_DIR);
    const QStringList candidates =
        fromEnv.isEmpty() ? QStringList{source + "/../shared/corpus", source + "/../../shared/corpus"}
                          : QStringList{fromEnv};
    for (const QString& dir : candidates) {
        if (QFileInfo::exists(dir + "/MANIFEST.tsv")) return QDir(dir).canonicalPath();
    }
    return std::nullopt;
}

QList<QStringList> readTsv(const QString& path) {
    QList<QStringList> rows;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return rows;
    f.readLine();  // the column names
    while (!f.atEnd()) {
        QString line = QString::fromUtf8(f.readLine());
        if (line.endsWith('\n')) line.chop(1);
        if (!line.isEmpty()) rows << line.split('\t');
    }
    return rows;
}

QString findProgram(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

ProcessResult runProcess(const QString& program, const QStringList& args, const QString& workingDir,
                         int timeoutMs) {
    ProcessResult r;
    QProcess p;
    if (!workingDir.isEmpty()) p.setWorkingDirectory(workingDir);
    p.start(program, args);
    if (!p.waitForStarted()) return r;
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.crashed = true;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.crashed = r.crashed || p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    return r;
}

namespace {

QStringList listBelow(const QString& root, QDir::Filters filters) {
    QStringList out;
    QDirIterator it(root, filters | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) out << base.relativeFilePath(it.next());
    out.sort();
    return out;
}

}  // namespace

int openDescriptors() {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

QStringList listTree(const QString& root) {
    return listBelow(root, QDir::Files);
}

QStringList listEverything(const QString& root) {
    return listBelow(root, QDir::AllEntries | QDir::NoDotAndDotDot);
}

QStringList listHidden(const QString& root) {
    QStringList found;
    for (const QString& name : listEverything(root)) {
        if (name.section('/', -1).startsWith('.')) found << name;
    }
    return found;
}

}  // namespace brixamo::test
