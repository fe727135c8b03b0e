// SPDX-License-Identifier: MIT
#pragma once
// Helpers shared by the tests: temporary trees, file contents, digests, the corpus and the peers.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brixamo::test {

// A path or name of the tests as the program takes it, the bytes it stands for (a byte that is not
// UTF-8 carried as in LocalBytes.h), and back.
std::string Bytes(const QString& text);
QString Text(std::string_view bytes);
QStringList Texts(const std::vector<std::string>& bytes);

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const QString& path() const { return path_; }
    QString file(const QString& relative) const { return path_ + "/" + relative; }

  private:
    QString path_;
};

// Writes data to path, creating its folders.
void writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);
// The same for a path given as its bytes (any name Linux allows, UTF-8 or not); its folder exists.
void writeFileBytes(const QByteArray& path, const QByteArray& data);
QByteArray readFileBytes(const QByteArray& path);
QString sha256Hex(const QByteArray& data);
// Deterministic bytes: text-like when compressible, else noise.
QByteArray seededBytes(std::uint32_t seed, std::size_t size, bool compressible);

// ../shared/corpus beside the repository (or $BRIXAMO_CORPUS), or nullopt when it is absent.
std::optional<QString> corpusDir();

// The rows of a tab-separated listing (MANIFEST.tsv, FILES.tsv), its line of column names left out.
QList<QStringList> readTsv(const QString& path);

// The full path of a program on PATH, or empty.
QString findProgram(const QString& name);

struct ProcessResult {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};
ProcessResult runProcess(const QString& program, const QStringList& args, const QString& workingDir = {},
                         int timeoutMs = 300000);

// Every regular file below root, as relative paths with "/", sorted.
// The descriptors this process holds now (-1 when they cannot be counted): an unnamed file left
// open would be one more.
int openDescriptors();

QStringList listTree(const QString& root);
// Every entry below root, folders, links and hidden ones included, the same way.
QStringList listEverything(const QString& root);
// The hidden entries among them: a temporary left behind would be one.
QStringList listHidden(const QString& root);

}  // namespace brixamo::test
