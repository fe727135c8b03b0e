// SPDX-License-Identifier: MIT
// The fuzz entry points in ordinary test runs: seed cabinets made here, seeded mutations of them,
// the corpus's real cabinets, and for every target its seeds (tests/fuzz/seeds/TARGET/) and the
// inputs that once found something (tests/fuzz/crashes/TARGET/).

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <random>

#include "FuzzDecode.h"
#include "FuzzWalk.h"
#include "FuzzWrite.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "support/Support.h"

namespace brixamo::fuzz {

namespace {

std::vector<QByteArray> seeds() {
    using namespace brixamo::test;
    std::vector<QByteArray> out;
    for (const std::uint16_t method : {cab::kCompressNone, cab::kCompressMszip}) {
        CabRecipe recipe;
        recipe.typeCompress = method;
        recipe.blockSize = 512;
        recipe.folders = 2;
        recipe.files = {{"a.txt", seededBytes(60, 1500, true)},
                        {"dir\\b.bin", seededBytes(61, 300, false)},
                        {"c.txt", seededBytes(62, 700, true), 1}};
        out.push_back(buildCabinet(recipe).bytes);
        recipe.cbCFHeader = 4;
        recipe.cbCFFolder = 2;
        recipe.cbCFData = 3;
        out.push_back(buildCabinet(recipe).bytes);
        recipe.folders = 1;
        for (CabFile& f : recipe.files) f.folder = 0;
        for (const BuiltCab& part : buildSet(recipe, {"p1.cab", "p2.cab"}, true)) out.push_back(part.bytes);
    }
    return out;
}

// Damage the way real faults look: flipped bits, fields set to their edges, cuts and growths.
QByteArray mutate(QByteArray b, std::mt19937& rng) {
    if (b.isEmpty()) return b;
    const auto at = [&] { return static_cast<qsizetype>(rng() % static_cast<std::uint32_t>(b.size())); };
    switch (rng() % 5) {
        case 0: {
            const qsizetype p = at();
            b[p] = static_cast<char>(b[p] ^ (1 << (rng() % 8)));
            break;
        }
        case 1: {
            static const std::uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
            const qsizetype p = at();
            for (qsizetype i = p; i < std::min(b.size(), p + 1 + static_cast<qsizetype>(rng() % 4)); ++i) {
                b[i] = static_cast<char>(edges[rng() % 6]);
            }
            break;
        }
        case 2:
            b.truncate(at());
            break;
        case 3:
            b.insert(at(), QByteArray(1 + static_cast<int>(rng() % 16), static_cast<char>(rng())));
            break;
        default:
            b[at()] = static_cast<char>(rng());
            break;
    }
    return b;
}

void expectClean(const QByteArray& input, const std::string& what) {
    const std::string broken = walkCabinetBytes(reinterpret_cast<const std::uint8_t*>(input.constData()),
                                                static_cast<std::size_t>(input.size()));
    EXPECT_EQ(broken, "") << what;
}

}  // namespace

TEST(FuzzReplay, SeedsAndTheirMutationsKeepTheWalksPromises) {
    std::mt19937 rng(20261218);
    int runs = 0;
    for (const QByteArray& seed : seeds()) {
        expectClean(seed, "seed");
        QByteArray current = seed;
        for (int i = 0; i < 150; ++i, ++runs) {
            // Mostly one fault at a time, sometimes several piled up.
            current = mutate(rng() % 4 == 0 ? current : seed, rng);
            expectClean(current, "mutation " + std::to_string(i));
        }
    }
    EXPECT_GT(runs, 1000);
}

TEST(FuzzReplay, RealCabinetsKeepTheWalksPromises) {
    const auto corpus = test::corpusDir();
    if (!corpus) GTEST_SKIP() << "the corpus of real cabinets is absent";
    QDirIterator it(*corpus, {"*.cab"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        expectClean(test::readFile(path), path.toStdString());
    }
}

// Every target's seeds and saved findings, through the same function its libFuzzer entry calls.
TEST(FuzzReplay, SavedInputsOfEveryTargetKeepTheirPromises) {
    using Check = std::string (*)(const std::uint8_t*, std::size_t);
    const struct {
        const char* target;
        Check check;
    } targets[] = {
        {"walk", &walkCabinetBytes},
        {"write", &writeAndReadBack},
        {"mszip",
         [](const std::uint8_t* d, std::size_t n) { return decodeStream(cab::kCompressMszip, d, n); }},
        {"lzx", [](const std::uint8_t* d, std::size_t n) { return decodeStream(cab::kCompressLzx, d, n); }},
        {"quantum",
         [](const std::uint8_t* d, std::size_t n) { return decodeStream(cab::kCompressQuantum, d, n); }},
    };
    const QString root = QString::fromUtf8(BRIXAMO_SOURCE_DIR) + "/tests/fuzz/";
    for (const auto& t : targets) {
        int seeds = 0;
        for (const char* kind : {"seeds/", "crashes/"}) {
            QDirIterator it(root + kind + t.target, QDir::Files);
            while (it.hasNext()) {
                const QString path = it.next();
                const QByteArray input = test::readFile(path);
                EXPECT_EQ(t.check(reinterpret_cast<const std::uint8_t*>(input.constData()),
                                  static_cast<std::size_t>(input.size())),
                          "")
                    << path.toStdString();
                if (kind[0] == 's') ++seeds;
            }
        }
        EXPECT_GT(seeds, 0) << "no seeds for " << t.target;
    }
}

namespace {

// A tree in the write target's input form: one file a name, each holding the byte 'x'.
std::vector<std::uint8_t> treeOf(const std::vector<std::string>& names) {
    std::vector<std::uint8_t> input = {0x00};  // one thread, folders of the usual size
    for (const std::string& name : names) {
        input.push_back(static_cast<std::uint8_t>(name.size()));
        input.insert(input.end(), name.begin(), name.end());
        input.insert(input.end(), {1, 0, 0, 'x'});  // one byte, not repeated
    }
    return input;
}

}  // namespace

// The writer refuses what no reader can put back, and the write target takes each such refusal
// for what it is; a refusal whose reason does not hold is still a finding.
TEST(FuzzReplay, TheWriteTargetTellsARightRefusalFromAWrongOne) {
    const std::vector<std::vector<std::string>> refusedRightly = {
        {"a", ".."},              // nothing left once made safe
        {"a", "c:/x"},            // would come back one level up
        {"a", "/a"},              // a twin: reads back as "a"
        {"d/x", "d//x"},          // a twin through an empty component
        {"a", "a"},               // the same name twice
        {"a", "back\\slash"},     // a folder separator inside a cabinet
        {std::string(256, 'n')},  // one byte more than the format holds
    };
    for (const std::vector<std::string>& names : refusedRightly) {
        SCOPED_TRACE(names.back());
        const std::vector<std::uint8_t> input = treeOf(names);
        EXPECT_EQ(writeAndReadBack(input.data(), input.size()), "");
    }

    using P = cab::Problem;
    const struct {
        P problem;
        const char* name;
        std::vector<std::string> before;
        const char* detail;
        bool holds;
    } judged[] = {
        {P::NameUnstorable, "..", {}, "", true},
        {P::NameUnstorable, "a/..b", {}, "", false},  // "..b" is a name
        {P::NameIsDrivePath, "c:/x", {}, "", true},
        {P::NameIsDrivePath, "c:x", {}, "", false},  // a name with a colon
        {P::NameTwin, "/a", {"a"}, "a", true},
        {P::NameTwin, "/a", {"b"}, "b", false},  // "b" reads back as itself
        {P::NameTaken, "a", {"a"}, "", true},
        {P::NameTaken, "A", {"a"}, "", false},  // names keep their case
        {P::NameTooLong, "short", {}, "", false},
        {P::OpenFailed, "fine.txt", {}, "", false},  // the writer's sources are always there
    };
    for (const auto& c : judged) {
        SCOPED_TRACE(c.name);
        cab::Failure f;
        f.problem = c.problem;
        f.name = c.name;
        f.detail = c.detail;
        EXPECT_EQ(wrongRefusal(f, c.name, 1, c.before, 1u << 20).empty(), c.holds);
    }
}

}  // namespace brixamo::fuzz
