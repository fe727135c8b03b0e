// SPDX-License-Identifier: MIT
// Our side of the benchmark, run as a child process so that its time and peak memory are its own:
//   brixamo_bench_tool pack CABINET ROOT LIST   packs ROOT/NAME for each NAME of LIST (one a line)
//                                               with the cabinet writer
//   brixamo_bench_tool unpack CABINET DIR       extracts every file into DIR with the extraction
//                                               engine
// Both are the format library's, as the program's two cabinet components use it, without the
// toolkit around them.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchCommon.h"
#include "platform/cab/read/CabinetWalk.h"
#include "platform/cab/write/Writer.h"

namespace {

int pack(const char* cabinet, const std::string& root, const char* list) {
    std::ifstream names(list);
    if (!names) {
        std::fprintf(stderr, "can't read %s\n", list);
        return 1;
    }
    brixamo::cab::Writer writer;
    brixamo::cab::Error e = writer.create(cabinet);
    for (std::string name; e == brixamo::cab::Error::None && std::getline(names, name);)
        e = writer.addFile(brixamo::cab::SourceFile{root, true}, name);
    if (e == brixamo::cab::Error::None) e = writer.close();
    if (e != brixamo::cab::Error::None) {
        std::fprintf(stderr, "%s\n", brixamo::bench::whatFailed(writer.lastFailure()).c_str());
        return 1;
    }
    return 0;
}

// Every file at DIR/NAME, its folders made first, as the program's extraction does.
class UnpackAll final : public brixamo::cab::ExtractListener {
  public:
    explicit UnpackAll(std::string dir) : dir_(std::move(dir)) {}

    bool cabinetOpened(const brixamo::cab::CabinetInfo&) override { return true; }
    brixamo::cab::FileDecision fileInCabinet(const brixamo::cab::FileInCabinet& file) override {
        brixamo::cab::Target target = brixamo::cab::Target::below(dir_, file.name);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(target.path()).parent_path(), ec);
        if (ec) return brixamo::cab::FileDecision::stop();
        return brixamo::cab::FileDecision::write(std::move(target));
    }
    brixamo::cab::NextCabinet needNextCabinet(const brixamo::cab::CabinetInfo&) override {
        return {brixamo::cab::NextCabinet::Kind::Look, {}};
    }
    bool fileExtracted(const std::string&, const std::string&) override { return true; }

  private:
    std::string dir_;
};

int unpack(const char* cabinet, const char* dir) {
    UnpackAll listener(dir);
    brixamo::cab::CabinetWalk walk(listener);
    if (!walk.run(cabinet)) {
        std::fprintf(stderr, "extracting %s failed: problem %d (%s)\n", cabinet,
                     static_cast<int>(walk.failure().problem), walk.failure().name.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "pack") == 0) return pack(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "unpack") == 0) return unpack(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s pack CABINET ROOT LIST | unpack CABINET DIR\n", argv[0]);
    return 2;
}
