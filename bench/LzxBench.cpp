// SPDX-License-Identifier: MIT
// LZX extraction: ours against cabextract, in the same run, on the corpus's LZX cabinets and on a
// large cabinet the product's writer packs with the encoders' LZX compressor. Both sides run as
// separate processes (ours is brixamo_bench_tool unpack, through the iteration service), so start-up
// costs are alike; the best of several runs counts. How to run it: README.md.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchCommon.h"
#include "encoders/LzxEncoder.h"
#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/LzxFormat.h"
#include "platform/cab/read/Cabinet.h"
#include "platform/cab/read/FolderStream.h"
#include "platform/cab/write/Writer.h"

namespace brixamo::bench {
namespace {

using namespace brixamo::cab;

// Decoding alone, through the reader's folder streams: the best of reps passes over the cabinet's LZX
// folders, in MiB of output a second.
class CountingSink final : public ByteSink {
  public:
    Error write(std::span<const std::uint8_t> bytes) override {
        total += bytes.size();
        return Error::None;
    }
    std::uint64_t total = 0;
};

int decodeOnly(const fs::path& path, int reps) {
    Error error = Error::None;
    const std::unique_ptr<Cabinet> cab = Cabinet::open(path.string(), error);
    if (!cab) return 1;
    std::vector<std::uint64_t> sizes(cab->folders().size(), 0);  // each folder's output up to its last file
    for (const FileRecord& f : cab->files()) {
        std::uint64_t& size = sizes[cab->folderOf(f)];
        size = std::max(size, std::uint64_t{f.uoffFolderStart} + f.cbFile);
    }
    double best = 1e9;
    std::uint64_t total = 0;
    for (int r = 0; r < reps; ++r) {
        CountingSink sink;
        const auto start = Clock::now();
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (compressionMethod(cab->folders()[i].typeCompress) != kCompressLzx) continue;
            FolderParts parts{{FolderSegment{cab.get(), i}}};
            FolderStream stream(parts, [] { return Error::None; });
            if (stream.read(0, sizes[i], sink) != Error::None) return 1;
        }
        best = std::min(best, secondsSince(start));
        total = sink.total;
    }
    std::printf("%.1f MiB/s (%.3f s for %.1f MiB)\n", mebibytes(total) / best, best, mebibytes(total));
    return 0;
}

// Best of reps runs of ours and cabextract in turn; exits when either fails.
std::vector<Extractor> race(const fs::path& cab, const fs::path& work, int reps,
                            const std::function<bool(const fs::path& dir)>& check = {}) {
    std::vector<Extractor> sides = {
        {"ours",
         [](const fs::path& c, const fs::path& d) {
             return std::vector<std::string>{BRIXAMO_BENCH_TOOL, "unpack", c.string(), d.string()};
         }},
        {"cabextract",
         [](const fs::path& c, const fs::path& d) {
             return std::vector<std::string>{"cabextract", "-q", "-d", d.string(), c.string()};
         }},
    };
    if (!bench::race(sides, cab, work, reps, check)) std::exit(1);
    return sides;
}

// The large cabinet's contents.
Bytes largeData(std::size_t mib) {
    return sampleData(mib << 20, Records::ValuesAndFlags);
}

// Writes a cabinet of the data to path, through the product's writer with the LZX compressor; the
// data goes to a file beside it for the writer to pack, and is removed after.
bool makeLarge(const fs::path& path, const Bytes& data) {
    const fs::path source = fs::path(path).concat(".in");
    if (!writeAll(source, data)) {
        std::cerr << "can't write " << source << "\n";
        return false;
    }
    const auto start = Clock::now();
    // One file is one folder, which one compressor encodes in turn.
    Writer w({}, 1, [] { return makeLzxCompressor(kLzxMaxWindowBits); });
    Error e = w.create(path.string());
    if (e == Error::None) e = w.addFile(source.string(), "sample.bin");
    if (e == Error::None) e = w.close();
    const double packTime = secondsSince(start);
    fs::remove(source);
    if (e != Error::None) {
        std::cerr << "can't write " << path << ": " << errorName(e) << "\n";
        return false;
    }
    std::printf("large cabinet: %zu MiB into %.1f MiB (%zu frames), packed in %.1f s\n", data.size() >> 20,
                mebibytes(fs::file_size(path)), (data.size() + kLzxFrameSize - 1) / kLzxFrameSize, packTime);
    return true;
}

void report(const std::string& what, const std::vector<Extractor>& sides) {
    std::printf("%-44s ours %8.3f s  cabextract %8.3f s  ours/cabextract %.2f\n", what.c_str(), sides[0].best,
                sides[1].best, sides[0].best / sides[1].best);
}

// The corpus's valid cabinets with an LZX folder (some have MSZIP and Quantum ones beside it), or none
// when the shared corpus is absent.
struct CorpusCabinet {
    std::string name;  // as the corpus lists it
    fs::path path;
};

std::vector<CorpusCabinet> corpusLzxCabinets() {
    const fs::path corpus = fs::path(BRIXAMO_SOURCE_DIR).parent_path().parent_path() / "shared" / "corpus";
    const fs::path corpusAlt = fs::path(BRIXAMO_SOURCE_DIR).parent_path() / "shared" / "corpus";
    const fs::path dir = fs::exists(corpus / "MANIFEST.tsv") ? corpus : corpusAlt;
    std::vector<CorpusCabinet> cabinets;
    std::ifstream manifest(dir / "MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        for (std::size_t a = 0, b; a <= line.size(); a = b + 1) {
            b = line.find('\t', a);
            if (b == std::string::npos) b = line.size();
            cols.push_back(line.substr(a, b - a));
        }
        if (cols.size() < 8 || cols[7] != "valid" || cols[3].find("LZX") == std::string::npos) continue;
        cabinets.push_back({cols[0], dir / cols[0]});
    }
    return cabinets;
}

int run(const RaceOptions& o) {
    const fs::path work = scratchDir("lzx");
    const std::vector<CorpusCabinet> corpus = corpusLzxCabinets();
    for (const CorpusCabinet& cab : corpus) report(cab.name, race(cab.path, work, o.reps * 4));
    if (corpus.empty()) std::printf("(the shared corpus is absent)\n");

    // A large cabinet of our own making, checked by cabextract -t before it is timed.
    const fs::path big = work / "large.cab";
    const Bytes data = largeData(o.mib);
    if (!makeLarge(big, data)) return 1;
    if (!runChild({"cabextract", "-q", "-t", big.string()}).ok) {
        std::cerr << "cabextract -t rejects the large cabinet\n";
        return 1;
    }
    const auto sameData = [&data](const fs::path& dir) { return readAll(dir / "sample.bin") == data; };
    report("large.cab (" + std::to_string(o.mib) + " MiB, LZX:w21)", race(big, work, o.reps, sameData));
    fs::remove_all(work);
    return 0;
}

}  // namespace
}  // namespace brixamo::bench

int main(int argc, char** argv) {
    using namespace brixamo::bench;
    if (argc == 4 && std::strcmp(argv[1], "--decode") == 0) return decodeOnly(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0)
        return makeLarge(argv[2], largeData(static_cast<std::size_t>(std::atol(argv[3])))) ? 0 : 1;
    return run(parseRaceOptions(argc, argv, 48));
}
