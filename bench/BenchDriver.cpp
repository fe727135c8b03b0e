// SPDX-License-Identifier: MIT
// Packs and unpacks a generated tree with ours and with the peer tools in the same run, and prints
// wall times, their ratios, cabinet sizes and each program's peak memory. See README.md.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchCommon.h"

namespace fs = std::filesystem;

namespace {

using brixamo::bench::ChildRun;

// --- Content: text-like, record-like and random bytes, from one seeded generator ---------------------

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

enum class Kind { Text, Records, Noise };

class Content {
  public:
    explicit Content(std::uint64_t seed) : rng_{seed | 1} {
        static const char* syllables[] = {"ca",  "bi", "net", "fol", "der", "stre", "am", "blo", "ck", "win",
                                          "dow", "ha", "sh",  "tab", "le",  "co",   "de", "da",  "ta", "re",
                                          "ad",  "er", "wri", "te",  "in",  "dex",  "fi", "le",  "pa", "th"};
        for (int i = 0; i < 4096; ++i) {
            std::string w;
            const int parts = 1 + static_cast<int>(rng_.next() % 4);
            for (int p = 0; p < parts; ++p) w += syllables[rng_.next() % 30];
            words_.push_back(w);
        }
    }

    void fill(Kind kind, std::uint8_t* p, std::size_t n) {
        switch (kind) {
            case Kind::Text:
                return text(p, n);
            case Kind::Records:
                return records(p, n);
            case Kind::Noise:
                for (std::size_t i = 0; i < n; i += 8) {
                    const std::uint64_t r = rng_.next();
                    std::memcpy(p + i, &r, std::min<std::size_t>(8, n - i));
                }
                return;
        }
    }

    Rng& rng() { return rng_; }

  private:
    // Words drawn with a skewed frequency, as in prose, with punctuation and line breaks.
    void text(std::uint8_t* p, std::size_t n) {
        std::size_t i = 0;
        while (i < n) {
            const std::uint64_t r = rng_.next();
            const std::string& w = words_[((r & 63) * ((r >> 6) & 63)) & 4095];
            for (char c : w) {
                if (i < n) p[i++] = static_cast<std::uint8_t>(c);
            }
            if (i < n) p[i++] = (r >> 20) % 12 == 0 ? '\n' : ((r >> 24) % 9 == 0 ? ',' : ' ');
        }
    }

    // 16-byte records: a counter, a slowly rising time, a small value, flags.
    void records(std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 16) {
            std::uint8_t rec[16];
            const std::uint64_t r = rng_.next();
            ++counter_;
            time_ += static_cast<std::uint32_t>(r % 5);
            const auto value = static_cast<std::uint32_t>((r >> 8) % 1000);
            const auto flags = static_cast<std::uint32_t>((r >> 20) % 4);
            std::memcpy(rec, &counter_, 4);
            std::memcpy(rec + 4, &time_, 4);
            std::memcpy(rec + 8, &value, 4);
            std::memcpy(rec + 12, &flags, 4);
            std::memcpy(p + i, rec, std::min<std::size_t>(16, n - i));
        }
    }

    Rng rng_;
    std::vector<std::string> words_;
    std::uint32_t counter_ = 0;
    std::uint32_t time_ = 1600000000;
};

void writeFile(const fs::path& path, Content& content, std::uint64_t size, bool mixed, Kind kind) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t left = size, i = 0; left > 0; ++i) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        content.fill(mixed ? static_cast<Kind>(i % 3) : kind, chunk.data(), n);
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// A tree of about totalBytes: half text, a fifth records, the rest noise by file count; mostly small
// files, some of up to 2 MiB and a few up to 16 MiB. Returns the names below root.
std::vector<std::string> makeTree(const fs::path& root, std::uint64_t totalBytes) {
    Content content(12345);
    std::vector<std::string> names;
    std::uint64_t total = 0;
    for (int n = 0; total < totalBytes; ++n) {
        Rng& r = content.rng();
        const std::uint64_t pick = r.next() % 100;
        const Kind kind = pick < 50 ? Kind::Text : (pick < 70 ? Kind::Records : Kind::Noise);
        const std::uint64_t band = r.next() % 100;
        std::uint64_t size = band < 80   ? 512 + r.next() % (64 << 10)
                             : band < 98 ? (64 << 10) + r.next() % (2 << 20)
                                         : (2 << 20) + r.next() % (14 << 20);
        size = std::min(size, totalBytes - total);
        char name[96];
        std::snprintf(name, sizeof name, "d%02d/s%02d/file%05d.%s", n % 17, (n / 17) % 13, n,
                      kind == Kind::Text ? "txt" : (kind == Kind::Records ? "dat" : "bin"));
        writeFile(root / name, content, size, false, kind);
        names.push_back(name);
        total += size;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The best of several runs; the output folder is emptied before each (not timed).
ChildRun best(int runs, const std::vector<std::string>& args, const fs::path& cwd = {},
              const fs::path& clean = {}) {
    ChildRun bestRun;
    for (int i = 0; i < runs; ++i) {
        if (!clean.empty()) {
            fs::remove_all(clean);
            fs::create_directories(clean);
        }
        const ChildRun r = brixamo::bench::runChild(args, cwd, brixamo::bench::ChildPeak::Measured);
        if (!r.ok) std::fprintf(stderr, "failed: %s\n", args[0].c_str());
        if (i == 0 || r.seconds < bestRun.seconds) bestRun = r;
        bestRun.ok = bestRun.ok && r.ok;
    }
    return bestRun;
}

double mib(const fs::path& p) {
    return fs::exists(p) ? brixamo::bench::mebibytes(fs::file_size(p)) : 0;
}

void report(const char* what, const ChildRun& r, double cabMiB = 0) {
    std::printf("%-36s %8.2f s %9.1f MiB", what, r.seconds, r.peakMiB);
    if (cabMiB > 0) std::printf(" %10.2f MiB", cabMiB);
    std::printf("%s\n", r.ok ? "" : "   FAILED");
}

bool sameFiles(const fs::path& a, const fs::path& b, const std::vector<std::string>& names) {
    std::vector<char> x(1 << 20), y(1 << 20);
    for (const std::string& n : names) {
        std::ifstream fa(a / n, std::ios::binary), fb(b / n, std::ios::binary);
        if (!fa || !fb) return false;
        while (fa && fb) {
            fa.read(x.data(), static_cast<std::streamsize>(x.size()));
            fb.read(y.data(), static_cast<std::streamsize>(y.size()));
            if (fa.gcount() != fb.gcount() ||
                std::memcmp(x.data(), y.data(), static_cast<std::size_t>(fa.gcount())))
                return false;
        }
        if (fa.good() != fb.good()) return false;
    }
    return true;
}

struct Options {
    std::uint64_t treeMiB = 320;
    std::uint64_t bigMiB = 1024;
    int runs = 1;
    bool keep = false;  // leave the generated files for profiling
    fs::path work = fs::temp_directory_path() / "brixamo-bench";
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--tree-mib")
            o.treeMiB = std::strtoull(argv[i + 1], nullptr, 10);
        else if (k == "--big-mib")
            o.bigMiB = std::strtoull(argv[i + 1], nullptr, 10);
        else if (k == "--runs")
            o.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (k == "--work")
            o.work = argv[i + 1];
        else if (k == "--keep")
            o.keep = std::atoi(argv[i + 1]) != 0;
    }
    return o;
}

void benchTree(const Options& o, const std::string& tool) {
    const fs::path root = o.work / "tree";
    std::printf("generating a tree of %llu MiB in %s\n", static_cast<unsigned long long>(o.treeMiB),
                root.c_str());
    const std::vector<std::string> names = makeTree(root, o.treeMiB << 20);
    const fs::path list = o.work / "tree.list";
    {
        std::ofstream out(list);
        for (const std::string& n : names) out << n << '\n';
    }
    std::printf("%zu files\n\n%-36s %10s %13s %14s\n", names.size(), "", "wall", "peak memory", "cabinet");
    const fs::path ours = o.work / "ours.cab", gcabCab = o.work / "gcab.cab", out = o.work / "out";

    std::vector<std::string> gcabArgs{"gcab", "-c", "-z", gcabCab.string()};
    gcabArgs.insert(gcabArgs.end(), names.begin(), names.end());
    const ChildRun packOurs = best(o.runs, {tool, "pack", ours.string(), root.string(), list.string()});
    report("pack   ours (MakeCab.MakeCab.1)", packOurs, mib(ours));
    const ChildRun packGcab = best(o.runs, gcabArgs, root);
    report("pack   gcab -c -z", packGcab, mib(gcabCab));

    // Best of the runs into out, reported; whether the files came back as they were.
    const auto unpack = [&](const char* what, const std::vector<std::string>& args) {
        const ChildRun r = best(o.runs, args, {}, out);
        report(what, r);
        return std::pair{r, sameFiles(root, out, names)};
    };
    const auto [unOurs, oursOk] =
        unpack("unpack ours, our cabinet", {tool, "unpack", ours.string(), out.string()});
    const auto [unCabextract, cabextractOk] =
        unpack("unpack cabextract, our cabinet", {"cabextract", "-q", "-d", out.string(), ours.string()});
    const auto [unOursGcab, oursGcabOk] =
        unpack("unpack ours, gcab's cabinet", {tool, "unpack", gcabCab.string(), out.string()});
    const ChildRun unCabextractGcab = unpack("unpack cabextract, gcab's cabinet",
                                             {"cabextract", "-q", "-d", out.string(), gcabCab.string()})
                                          .first;
    fs::remove_all(out);

    std::printf("\nidentical files back: ours from ours %s, cabextract from ours %s, ours from gcab's %s\n",
                oursOk ? "yes" : "NO", cabextractOk ? "yes" : "NO", oursGcabOk ? "yes" : "NO");
    std::printf("pack:   ours/gcab time %.2f, cabinet size %.3f\n", packOurs.seconds / packGcab.seconds,
                mib(ours) / mib(gcabCab));
    std::printf("unpack: ours/cabextract time %.2f (our cabinet), %.2f (gcab's)\n\n",
                unOurs.seconds / unCabextract.seconds, unOursGcab.seconds / unCabextractGcab.seconds);
    if (!o.keep) fs::remove_all(root);
}

void benchBigFile(const Options& o, const std::string& tool) {
    const fs::path root = o.work / "big";
    std::printf("one file of %llu MiB (text, records and noise by turns)\n",
                static_cast<unsigned long long>(o.bigMiB));
    Content content(777);
    writeFile(root / "big.bin", content, o.bigMiB << 20, true, Kind::Text);
    const fs::path list = o.work / "big.list";
    std::ofstream(list) << "big.bin\n";
    const fs::path cab = o.work / "big.cab", gcabCab = o.work / "big-gcab.cab", out = o.work / "big-out";
    // Each size is read once its run is over.
    const ChildRun packOurs = best(1, {tool, "pack", cab.string(), root.string(), list.string()});
    report("pack   ours", packOurs, mib(cab));
    const ChildRun packGcab = best(1, {"gcab", "-c", "-z", gcabCab.string(), "big.bin"}, root);
    report("pack   gcab -c -z", packGcab, mib(gcabCab));
    report("unpack ours", best(1, {tool, "unpack", cab.string(), out.string()}, {}, out));
    std::printf("identical file back: %s\n", sameFiles(root, out, {"big.bin"}) ? "yes" : "NO");
    report("unpack cabextract", best(1, {"cabextract", "-q", "-d", out.string(), cab.string()}, {}, out));
    fs::remove_all(out);
    if (o.keep) return;
    fs::remove_all(root);
    fs::remove(gcabCab);
    fs::remove(cab);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    const Options o = parse(argc, argv);
    const std::string tool = BRIXAMO_BENCH_TOOL;
    fs::remove_all(o.work);
    fs::create_directories(o.work);
    if (o.treeMiB > 0) benchTree(o, tool);
    if (o.bigMiB > 0) benchBigFile(o, tool);
    if (!o.keep) fs::remove_all(o.work);
    return 0;
}
