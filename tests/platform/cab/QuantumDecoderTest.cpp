// SPDX-License-Identifier: MIT
// The Quantum decoder: on real cabinets, on streams from the tests' encoder (which other readers
// decode too), through the iteration service, and on damaged input.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoders/QuantumTestEncoder.h"
#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Endian.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/QuantumModel.h"
#include "platform/cab/read/Cabinet.h"
#include "platform/cab/read/Decoders.h"
#include "platform/components/WalkRecorder.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

using cab::Error;
using Bytes = std::vector<std::uint8_t>;
namespace q = cab::quantum;

Bytes toBytes(const QByteArray& a) {
    return Bytes(a.begin(), a.end());
}
QByteArray toQByteArray(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// --- A cabinet's folders as lists of data blocks, its records parsed by the reader ------------------

struct Block {
    Bytes data;
    std::uint16_t uncompressed = 0;
};
struct Folder {
    std::uint16_t type = 0;
    std::vector<Block> blocks;
};
struct Cabinet {
    std::vector<Folder> folders;
    std::vector<cab::FileRecord> files;
};

std::optional<Cabinet> openCabinet(const QString& path) {
    cab::Error error = Error::None;
    const auto records = cab::Cabinet::open(path.toStdString(), error);
    if (!records) return std::nullopt;
    Cabinet cabinet;
    cabinet.files = records->files();
    for (const cab::FolderRecord& record : records->folders()) {
        Folder folder{record.typeCompress, {}};
        std::uint64_t at = record.coffCabStart;
        for (unsigned b = 0; b < record.cCFData; ++b) {
            const std::size_t headerSize = cab::kDataSize + records->header().cbCFData;
            const std::uint8_t* header = nullptr;
            if (records->input().view(at, headerSize, header) != Error::None) return std::nullopt;
            const std::uint16_t size = cab::loadLE16(header + cab::kDataCbData);
            const std::uint16_t uncompressed = cab::loadLE16(header + cab::kDataCbUncomp);
            const std::uint8_t* data = nullptr;
            if (records->input().view(at + headerSize, size, data) != Error::None) return std::nullopt;
            folder.blocks.push_back({Bytes(data, data + size), uncompressed});
            at += headerSize + size;
        }
        cabinet.folders.push_back(std::move(folder));
    }
    return cabinet;
}

std::unique_ptr<cab::Decompressor> quantumDecoderFor(std::uint16_t type) {
    return cab::makeQuantumDecompressor(cab::quantumLevel(type), cab::windowBits(type));
}

struct Decoded {
    Error error = Error::None;
    Bytes bytes;
};

// Decodes blocks one after another with one decoder, as a reader does for one folder.
Decoded decodeBlocks(cab::Decompressor& decoder, const std::vector<Block>& blocks) {
    Decoded out;
    for (const Block& block : blocks) {
        const std::size_t at = out.bytes.size();
        out.bytes.resize(at + block.uncompressed);
        out.error = decoder.decodeBlock(block.data, std::span(out.bytes).subspan(at));
        if (out.error != Error::None) break;
    }
    return out;
}

// A folder whose parameters are outside the format has no decoder: it is unsupported.
Decoded decodeFolder(const Folder& folder) {
    const std::unique_ptr<cab::Decompressor> decoder = quantumDecoderFor(folder.type);
    if (!decoder) return {Error::Unsupported, {}};
    return decodeBlocks(*decoder, folder.blocks);
}

std::vector<Block> framesOf(const std::vector<Bytes>& encoded, std::size_t size) {
    std::vector<Block> blocks;
    for (const Bytes& data : encoded) {
        const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(size, q::kFrameSize));
        blocks.push_back({data, n});
        size -= n;
    }
    return blocks;
}

Bytes sample(std::uint32_t seed, std::size_t size, bool compressible) {
    return toBytes(seededBytes(seed, size, compressible));
}

// Text, noise, the noise again, bytes from a four-letter alphabet (short matches), then a long run.
Bytes mixedSample(std::uint32_t seed, std::size_t size) {
    Bytes data = sample(seed, size * 3 / 8, true);
    const Bytes noise = sample(seed + 1, size / 4, false);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(noise.size() / 2));
    for (std::uint8_t b : sample(seed + 2, size / 8, false))
        data.push_back(static_cast<std::uint8_t>('a' + b % 4));
    data.resize(size, 'z');
    return data;
}

// --- Real cabinets ----------------------------------------------------------------------------------

std::map<std::pair<std::string, std::string>, std::string> corpusShas(const QString& corpus) {
    std::map<std::pair<std::string, std::string>, std::string> sha;  // (cabinet, member) -> sha256
    for (const QStringList& row : readTsv(corpus + "/FILES.tsv"))
        if (row.size() >= 4) sha[{row[0].toStdString(), row[1].toStdString()}] = row[3].toStdString();
    return sha;
}

std::optional<Cabinet> corpusCabinet(const QString& corpus, const std::string& name) {
    return openCabinet(corpus + "/" + QString::fromStdString(name));
}

constexpr const char* kFlushCabinet = "libmspack/cabextract/test/bugs/cve-2010-2801-qtm-flush.cab";

TEST(QuantumCorpus, ValidCabinetsGiveTheListedFilesAndBrokenOnesFail) {
    const auto corpus = corpusDir();
    if (!corpus) GTEST_SKIP() << "the corpus of real cabinets is absent";
    auto expectedSha = corpusShas(*corpus);
    int valid = 0, broken = 0;
    for (const QStringList& fields : readTsv(*corpus + "/MANIFEST.tsv")) {
        std::vector<std::string> row;
        for (const QString& field : fields) row.push_back(field.toStdString());
        if (row.size() < 8 || row[3].find("Quantum") == std::string::npos || row[0] == kFlushCabinet)
            continue;
        SCOPED_TRACE(row[0] + " (" + row[7] + ")");
        const auto cabinet = corpusCabinet(*corpus, row[0]);
        ASSERT_TRUE(cabinet.has_value());
        bool anyFailed = false;
        for (std::size_t f = 0; f < cabinet->folders.size(); ++f) {
            if (cab::compressionMethod(cabinet->folders[f].type) != cab::kCompressQuantum) continue;
            const Decoded decoded = decodeFolder(cabinet->folders[f]);
            if (decoded.error != Error::None) {
                EXPECT_TRUE(decoded.error == Error::BadData || decoded.error == Error::Unsupported)
                    << cab::errorName(decoded.error);
                anyFailed = true;
                continue;
            }
            for (const cab::FileRecord& file : cabinet->files) {
                if (file.iFolder != f || row[7] != "valid") continue;
                SCOPED_TRACE(file.name);
                ASSERT_LE(std::uint64_t{file.uoffFolderStart} + file.cbFile, decoded.bytes.size());
                const auto begin = decoded.bytes.begin() + file.uoffFolderStart;
                const QString sha = sha256Hex(toQByteArray(Bytes(begin, begin + file.cbFile)));
                EXPECT_EQ(sha.toStdString(), (expectedSha[{row[0], file.name}]));
            }
        }
        EXPECT_EQ(anyFailed, row[7] == "broken");
        ++(row[7] == "broken" ? broken : valid);
    }
    EXPECT_GE(valid, 2);
    EXPECT_GE(broken, 4);
}

// Its last block holds 32639 bytes, but its stream goes on with a match past that end, as if the
// frame were whole. Every block before it decodes to the zeros another reader gives; the last one
// is refused rather than cut short.
TEST(QuantumCorpus, FlushCabinetFailsAtTheMatchPastItsLastBlock) {
    const auto corpus = corpusDir();
    if (!corpus) GTEST_SKIP() << "the corpus of real cabinets is absent";
    const auto cabinet = corpusCabinet(*corpus, kFlushCabinet);
    ASSERT_TRUE(cabinet.has_value());
    ASSERT_EQ(cabinet->folders.size(), 1u);
    const std::vector<Block>& blocks = cabinet->folders[0].blocks;
    ASSERT_GT(blocks.size(), 1u);
    ASSERT_EQ(cabinet->files.size(), 1u);
    ASSERT_EQ(sha256Hex(QByteArray(cabinet->files[0].cbFile, '\0')).toStdString(),
              (corpusShas(*corpus)[{kFlushCabinet, cabinet->files[0].name}]))
        << "the other reader's output is no longer all zeros";

    auto decoder = quantumDecoderFor(cabinet->folders[0].type);
    const Decoded whole = decodeBlocks(*decoder, std::vector<Block>(blocks.begin(), blocks.end() - 1));
    ASSERT_EQ(whole.error, Error::None);
    EXPECT_EQ(whole.bytes, Bytes(whole.bytes.size(), 0));
    Bytes last(blocks.back().uncompressed);
    EXPECT_EQ(decoder->decodeBlock(blocks.back().data, last), Error::BadData);
}

// --- Streams from the tests' encoder ------------------------------------------------------------------

// What a list of tokens stands for, applied to the history before it.
void expand(Bytes& history, const std::vector<QuantumToken>& tokens) {
    for (const QuantumToken& t : tokens) {
        if (t.length == 0) {
            history.push_back(t.literal);
        } else {
            for (unsigned i = 0; i < t.length; ++i) history.push_back(history[history.size() - t.offset]);
        }
    }
}

std::size_t expandedSize(const std::vector<QuantumToken>& tokens) {
    std::size_t n = 0;
    for (const QuantumToken& t : tokens) n += t.length == 0 ? 1 : t.length;
    return n;
}

// Codes each frame of tokens as one block, with a new encoder for the folder.
std::vector<Block> encodeFrames(unsigned windowBits, const std::vector<std::vector<QuantumToken>>& frames) {
    QuantumTestEncoder encoder(windowBits);
    std::vector<Block> blocks;
    blocks.reserve(frames.size());
    for (const auto& tokens : frames)
        blocks.push_back({encoder.encodeFrame(tokens), static_cast<std::uint16_t>(expandedSize(tokens))});
    return blocks;
}

Decoded decodeWith(unsigned windowBits, const std::vector<Block>& blocks) {
    return decodeBlocks(*cab::makeQuantumDecompressor(cab::kQuantumMaxLevel, windowBits), blocks);
}

// Every window size, over frames that hold literals of every range and matches of every kind,
// including ones that reach into earlier frames and enough symbols to scale and sort every model.
TEST(QuantumDecoder, RoundTripsEveryWindowSize) {
    for (unsigned bits = cab::kQuantumMinWindowBits; bits <= cab::kQuantumMaxWindowBits; ++bits) {
        SCOPED_TRACE("window bits " + std::to_string(bits));
        const Bytes data = mixedSample(bits, 3 * q::kFrameSize + 1234);
        const std::vector<std::vector<QuantumToken>> frames = findQuantumTokens(data, bits);
        std::map<unsigned, int> kinds;  // match length (0 for literals) -> count, capped at 5
        for (const auto& frame : frames)
            for (const QuantumToken& t : frame) ++kinds[std::min(t.length, 5u)];
        ASSERT_GT(kinds[0], 0);
        ASSERT_GT(kinds[3], 0);
        ASSERT_GT(kinds[4], 0);
        ASSERT_GT(kinds[5], 0);
        const Decoded decoded = decodeWith(bits, encodeFrames(bits, frames));
        ASSERT_EQ(decoded.error, Error::None);
        EXPECT_TRUE(decoded.bytes == data);
    }
}

// Edge tokens: each literal range, the shortest and longest matches, runs that overlap their own
// output, and matches reaching exactly as far back as the window, before and after it has wrapped.
TEST(QuantumDecoder, DecodesTheEdgesOfEachMatchKind) {
    constexpr unsigned kBits = cab::kQuantumMinWindowBits;
    constexpr unsigned kWindow = 1u << kBits;
    const Bytes noise = sample(7, kWindow, false);
    std::vector<QuantumToken> first;
    for (std::uint8_t b : noise) first.push_back(QuantumToken::lit(b));
    for (std::uint8_t b : {0x00, 0x3F, 0x40, 0x7F, 0x80, 0xBF, 0xC0, 0xFF})
        first.push_back(QuantumToken::lit(b));
    for (unsigned length : {3u, 4u, 5u, 6u, 17u, 258u, 259u}) first.push_back(QuantumToken::match(length, 1));
    first.push_back(QuantumToken::match(3, q::kPositionBase[q::match3Slots(kBits) - 1] + 1));
    first.push_back(QuantumToken::match(4, kWindow));
    first.push_back(QuantumToken::match(259, kWindow));
    std::vector<QuantumToken> second;  // the next frame, once the window has moved on
    second.push_back(QuantumToken::match(5, kWindow));
    second.push_back(QuantumToken::match(4, 2));
    second.push_back(QuantumToken::lit('x'));

    Bytes expected;
    expand(expected, first);
    expand(expected, second);
    const Decoded decoded = decodeWith(kBits, encodeFrames(kBits, {first, second}));
    ASSERT_EQ(decoded.error, Error::None);
    EXPECT_TRUE(decoded.bytes == expected);
}

// Other readers decode the encoder's cabinets to the same bytes as ours: they agree on the coder,
// the models' scaling and sorting, the plain bits and the frames.
TEST(QuantumInterop, OtherReadersDecodeTheSameCabinets) {
    struct Peer {
        QString program;
        QStringList (*args)(const TempDir&);
    };
    const Peer peers[] = {
        {"cabextract",
         [](const TempDir& d) {
             return QStringList{"-q", "-d", d.file("out"), d.file("q.cab")};
         }},
        {"7zz",
         [](const TempDir& d) {
             return QStringList{"x", "-y", "-o" + d.file("out"), d.file("q.cab")};
         }},
    };
    int ran = 0;
    for (const Peer& peer : peers) {
        const QString program = findProgram(peer.program);
        if (program.isEmpty()) continue;
        ++ran;
        for (unsigned bits = cab::kQuantumMinWindowBits; bits <= cab::kQuantumMaxWindowBits; ++bits) {
            SCOPED_TRACE(peer.program.toStdString() + ", window bits " + std::to_string(bits));
            const Bytes data = mixedSample(100 + bits, 4 * q::kFrameSize + 99);
            const std::vector<Bytes> blocks = QuantumTestEncoder(bits).encode(data);
            const Decoded ours = decodeWith(bits, framesOf(blocks, data.size()));
            ASSERT_EQ(ours.error, Error::None);
            EXPECT_TRUE(ours.bytes == data);

            TempDir dir;
            writeFile(dir.file("q.cab"), toQByteArray(quantumCabinet(4, bits, blocks, data.size(), "q.bin")));
            const ProcessResult r = runProcess(program, peer.args(dir));
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(toBytes(readFile(dir.file("out/q.bin"))) == data);
        }
    }
    if (ran == 0) GTEST_SKIP() << "neither cabextract nor 7zz is installed";
}

// The iteration service reads a Quantum folder through the decoder: the file it writes is the one
// packed, and a folder that goes wrong on its last block fails the walk.
TEST(QuantumService, WalksQuantumCabinets) {
    constexpr unsigned kBits = 17;  // reaches further back than the folder goes
    const Bytes data = mixedSample(5, 3 * q::kFrameSize + 5);
    std::vector<Bytes> blocks = QuantumTestEncoder(kBits).encode(data);
    TempDir dir;
    writeFile(dir.file("good.cab"), toQByteArray(quantumCabinet(3, kBits, blocks, data.size(), "f.bin")));
    // the last block ends with a run that now reaches before the folder's first byte
    QuantumTestEncoder damaging(kBits);
    const auto frames = findQuantumTokens(data, kBits);
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) damaging.encodeFrame(frames[i]);
    blocks.back() = damaging.encodeFrame(std::vector{QuantumToken::match(5, 3 * q::kFrameSize + 1)});
    writeFile(dir.file("bad.cab"), toQByteArray(quantumCabinet(3, kBits, blocks, data.size(), "f.bin")));

    WalkRecorder good;
    good.root = dir.file("good");
    QDir().mkpath(good.root);
    ASSERT_NE(good.walk(dir.file("good.cab")), 0);
    EXPECT_EQ(good.names(), QStringList{"f.bin"});
    EXPECT_TRUE(toBytes(readFile(good.root + "/f.bin")) == data);

    WalkRecorder bad;
    bad.root = dir.file("bad");
    QDir().mkpath(bad.root);
    EXPECT_EQ(bad.walk(dir.file("bad.cab")), 0);
    EXPECT_TRUE(listTree(bad.root).isEmpty());
}

// --- Damaged input -----------------------------------------------------------------------------------

std::vector<QuantumToken> literals(const std::string& text) {
    std::vector<QuantumToken> tokens;
    for (char c : text) tokens.push_back(QuantumToken::lit(static_cast<std::uint8_t>(c)));
    return tokens;
}

std::vector<QuantumToken> operator+(std::vector<QuantumToken> a, const std::vector<QuantumToken>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(QuantumDecoder, RejectsMatchesOutsideTheHistoryOrTheBlock) {
    using M = QuantumToken;
    struct Case {
        const char* why;
        std::vector<std::vector<QuantumToken>> frames;
        std::uint16_t lastBlockSize;  // 0: what the last frame's tokens make
        Error expected;
    };
    const Case cases[] = {
        {"a 3-byte match reaching the folder's first byte",
         {literals("ab") + std::vector{M::match(3, 2)}},
         0,
         Error::None},
        {"a 3-byte match reaching one byte before it",
         {literals("ab") + std::vector{M::match(3, 3)}},
         0,
         Error::BadData},
        {"a 4-byte match with no history at all", {{M::match(4, 1)}}, 0, Error::BadData},
        {"a long match from an earlier block", {literals("0123456789"), {M::match(5, 10)}}, 0, Error::None},
        {"a long match from before the folder, in a later block",
         {literals("0123456789"), {M::match(5, 11)}},
         0,
         Error::BadData},
        {"a match that ends the block exactly",
         {literals("a") + std::vector{M::match(259, 1)}},
         260,
         Error::None},
        {"a match that runs past the end of the block",
         {literals("a") + std::vector{M::match(259, 1)}},
         259,
         Error::BadData},
        {"a literal block that holds more than its size says", {literals("abcdefgh")}, 4, Error::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<Block> blocks = encodeFrames(15, c.frames);
        if (c.lastBlockSize != 0) blocks.back().uncompressed = c.lastBlockSize;
        const Decoded decoded = decodeWith(15, blocks);
        EXPECT_EQ(decoded.error, c.expected);
        if (c.expected == Error::None) {
            Bytes expected;
            for (const auto& frame : c.frames) expand(expected, frame);
            expected.resize(decoded.bytes.size());
            EXPECT_TRUE(decoded.bytes == expected);
        }
    }
}

TEST(QuantumDecoder, RejectsParametersAndBlocksOutsideTheFormat) {
    const std::vector<Block> valid = encodeFrames(15, {literals("some text")});
    struct Case {
        unsigned level, windowBits;
    };
    for (const Case c :
         {Case{0, 15}, Case{8, 15}, Case{15, 15}, Case{1, 0}, Case{1, 9}, Case{1, 22}, Case{7, 31}}) {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", window bits " + std::to_string(c.windowBits));
        EXPECT_EQ(cab::makeQuantumDecompressor(c.level, c.windowBits), nullptr);
        Error e = Error::None;
        const auto type =
            static_cast<std::uint16_t>(cab::kCompressQuantum | (c.level << cab::kQuantumLevelShift) |
                                       ((c.windowBits & 0x1F) << cab::kWindowBitsShift));
        EXPECT_EQ(cab::makeDecompressor(type, e), nullptr);
        EXPECT_EQ(e, Error::Unsupported);
    }
    for (unsigned level = cab::kQuantumMinLevel; level <= cab::kQuantumMaxLevel; ++level)
        EXPECT_EQ(decodeBlocks(*cab::makeQuantumDecompressor(level, 15), valid).error, Error::None) << level;

    auto decoder = cab::makeQuantumDecompressor(1, 15);
    Bytes tooLarge(q::kFrameSize + 1);
    EXPECT_EQ(decoder->decodeBlock(valid[0].data, tooLarge), Error::BadData);
    // once damaged, the folder stays damaged: its history is no longer trustworthy
    EXPECT_EQ(decodeBlocks(*decoder, valid).error, Error::BadData);
}

// The Quantum block of a real cabinet when the corpus is there, and a frame from the encoder.
std::vector<Block> damageSubjects() {
    std::vector<Block> subjects;
    if (const auto corpus = corpusDir()) {
        if (const auto cabinet = corpusCabinet(*corpus, "libmspack/cabextract/test/cabs/mixed.cab")) {
            for (const Folder& folder : cabinet->folders)
                if (cab::compressionMethod(folder.type) == cab::kCompressQuantum)
                    subjects.push_back(folder.blocks[0]);
        }
    }
    const Bytes text = sample(3, q::kFrameSize, true);
    subjects.push_back({QuantumTestEncoder(18).encode(text)[0], q::kFrameSize});
    return subjects;
}

// A frame whose encoder wrote only the bits decoding needs leaves the end of the coder's 16-bit
// lookahead unwritten; it still decodes. Here the last two bytes hold only that lookahead (the
// frame ends with a literal, so no plain bits follow it).
TEST(QuantumDecoder, AcceptsABlockThatEndsWithinTheCoderLookahead) {
    const std::vector<QuantumToken> tokens = literals("a frame that ends with a literal");
    std::vector<Block> blocks = encodeFrames(15, {tokens});
    blocks[0].data.resize(blocks[0].data.size() - 2);
    const Decoded decoded = decodeWith(15, blocks);
    ASSERT_EQ(decoded.error, Error::None);
    Bytes expected;
    expand(expected, tokens);
    EXPECT_TRUE(decoded.bytes == expected);
}

TEST(QuantumDecoder, TruncatedBlocksFail) {
    for (const Block& subject : damageSubjects()) {
        const std::size_t n = subject.data.size();
        ASSERT_GT(n, 16u);
        for (std::size_t keep : {std::size_t{0}, std::size_t{1}, n / 4, n / 2, 3 * n / 4, n - 8}) {
            SCOPED_TRACE("kept " + std::to_string(keep) + " of " + std::to_string(n));
            Block cut = subject;
            cut.data.resize(keep);
            EXPECT_EQ(decodeWith(18, {cut}).error, Error::BadData);
        }
    }
}

// Flipped bytes and noise never read or write out of bounds (the sanitizer builds watch), and the
// decoder either fails cleanly or fills the block.
TEST(QuantumDecoder, DamagedBlocksFailCleanly) {
    int failures = 0, cases = 0;
    auto check = [&](unsigned bits, const Block& block) {
        const Decoded decoded = decodeWith(bits, {block});
        ++cases;
        if (decoded.error != Error::None) {
            EXPECT_EQ(decoded.error, Error::BadData);
            ++failures;
        }
    };
    for (const Block& subject : damageSubjects()) {
        std::mt19937 rng(11);
        const std::size_t step = std::max<std::size_t>(1, subject.data.size() / 64);
        for (std::size_t at = 0; at < subject.data.size(); at += step) {
            Block damaged = subject;
            damaged.data[at] ^= 0xFF;
            check(18, damaged);
            damaged = subject;
            damaged.data[rng() % damaged.data.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            check(18, damaged);
        }
    }
    for (unsigned bits : {10u, 15u, 21u}) {
        for (std::size_t size : {0, 1, 2, 17, 1000, 38912}) {
            check(bits, {sample(bits * 1000 + static_cast<std::uint32_t>(size), size, false), q::kFrameSize});
        }
    }
    EXPECT_GT(failures, cases / 4) << "damage this heavy should mostly be noticed";
}

}  // namespace
}  // namespace brixamo::test
