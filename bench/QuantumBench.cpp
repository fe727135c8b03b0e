// SPDX-License-Identifier: MIT
// Quantum extraction: ours against cabextract and 7zz, in the same run, on large cabinets made by the
// tests' Quantum encoder (no other tool writes Quantum). Every side runs as a separate process (ours
// is this program with --extract), so start-up costs are alike; the best of several runs counts.
// How to run it: README.md.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchCommon.h"
#include "encoders/QuantumTestEncoder.h"
#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Endian.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/read/Cabinet.h"
#include "platform/cab/read/Decoders.h"

namespace brixamo::bench {
namespace {

// Extracts the one file of a one-folder cabinet, as the benchmark's cabinets are, block by block.
int extract(const std::string& path, const fs::path& dir) {
    cab::Error error = cab::Error::None;
    auto cabinet = cab::Cabinet::open(path, error);
    if (!cabinet || cabinet->folders().size() != 1 || cabinet->files().size() != 1) return 2;
    const cab::FolderRecord& folder = cabinet->folders()[0];
    auto decoder = cab::makeDecompressor(folder.typeCompress, error);
    if (!decoder) return 2;
    std::FILE* out = std::fopen((dir / cabinet->files()[0].name).c_str(), "wb");
    if (out == nullptr) return 2;
    Bytes block(cab::kMaxBlockUncompressed);
    std::uint64_t at = folder.coffCabStart;
    for (unsigned b = 0; b < folder.cCFData; ++b) {
        const std::uint8_t* header = nullptr;
        const std::uint8_t* data = nullptr;
        if (cabinet->input().view(at, cab::kDataSize, header) != cab::Error::None) return 1;
        const std::uint16_t cbData = cab::loadLE16(header + cab::kDataCbData);
        const std::uint16_t cbUncomp = cab::loadLE16(header + cab::kDataCbUncomp);
        if (cabinet->input().view(at + cab::kDataSize, cbData, data) != cab::Error::None) return 1;
        if (decoder->decodeBlock({data, cbData}, {block.data(), cbUncomp}) != cab::Error::None) return 1;
        if (std::fwrite(block.data(), 1, cbUncomp, out) != cbUncomp) return 1;
        at += cab::kDataSize + cbData;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

// The benchmark's cabinets' contents.
Bytes quantumData(std::size_t mib) {
    return sampleData(mib << 20, Records::Values);
}

// Writes a cabinet of the sample data to path.
bool make(const fs::path& path, const Bytes& data, unsigned bits) {
    const auto start = Clock::now();
    const auto frames = test::QuantumTestEncoder(bits).encode(data);
    const double packTime = secondsSince(start);
    const Bytes bytes = test::quantumCabinet(4, bits, frames, data.size(), "sample.bin");
    std::printf("Quantum:w%u: %.1f MiB into %.1f MiB (%zu blocks), packed in %.1f s\n", bits,
                mebibytes(data.size()), mebibytes(bytes.size()), frames.size(), packTime);
    return writeAll(path, bytes);
}

int run(const std::string& self, const RaceOptions& o) {
    const fs::path work = scratchDir("quantum");
    const Bytes data = quantumData(o.mib);
    const auto sameData = [&data](const fs::path& dir) { return readAll(dir / "sample.bin") == data; };
    for (unsigned bits : {15u, 21u}) {
        char name[16];
        std::snprintf(name, sizeof name, "q%u.cab", bits);
        const fs::path cab = work / name;
        if (!make(cab, data, bits)) return 1;
        std::vector<Extractor> sides = {
            {"ours",
             [&self](const fs::path& c, const fs::path& d) {
                 return std::vector<std::string>{self, "--extract", c.string(), d.string()};
             }},
            {"cabextract",
             [](const fs::path& c, const fs::path& d) {
                 return std::vector<std::string>{"cabextract", "-q", "-d", d.string(), c.string()};
             }},
            {"7zz",
             [](const fs::path& c, const fs::path& d) {
                 return std::vector<std::string>{"7zz", "x", "-y", "-o" + d.string(), c.string()};
             }},
        };
        if (!race(sides, cab, work, o.reps, sameData)) return 1;
        std::printf(
            "  ours %.3f s (%.1f MiB/s)  cabextract %.3f s  7zz %.3f s  ours/cabextract %.2f  ours/7zz "
            "%.2f\n",
            sides[0].best, static_cast<double>(o.mib) / sides[0].best, sides[1].best, sides[2].best,
            sides[0].best / sides[1].best, sides[0].best / sides[2].best);
    }
    fs::remove_all(work);
    return 0;
}

}  // namespace
}  // namespace brixamo::bench

int main(int argc, char** argv) {
    using namespace brixamo::bench;
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) return extract(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {
        const Bytes data = quantumData(static_cast<std::size_t>(std::atol(argv[3])));
        return make(argv[2], data, static_cast<unsigned>(std::atoi(argv[4]))) ? 0 : 1;
    }
    return run(argv[0], parseRaceOptions(argc, argv, 32));
}
