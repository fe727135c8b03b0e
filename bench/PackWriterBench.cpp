// SPDX-License-Identifier: MIT
// The cabinet writer alone, without the program around it: packs ROOT/NAME for each NAME of LIST
// with THREADS compressors (0: one a CPU the process may run on) and prints the time spent adding
// files, the time close() waited, and the cabinet's size.
//   brixamo_pack_writer_bench CABINET ROOT LIST [THREADS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/BenchCommon.h"
#include "platform/cab/write/Writer.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CABINET ROOT LIST [THREADS]\n", argv[0]);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::ifstream names(argv[3]);
    brixamo::cab::Writer writer({}, argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 0);
    const auto start = Clock::now();
    brixamo::cab::Error e = writer.create(argv[1]);
    for (std::string name; e == brixamo::cab::Error::None && std::getline(names, name);)
        e = writer.addFile(brixamo::cab::SourceFile{argv[2], true}, name);
    const auto added = Clock::now();
    if (e == brixamo::cab::Error::None) e = writer.close();
    const auto closed = Clock::now();
    if (e != brixamo::cab::Error::None) {
        std::fprintf(stderr, "%s\n", ::brixamo::bench::whatFailed(writer.lastFailure()).c_str());
        return 1;
    }
    std::printf("add %.3f s, close %.3f s, total %.3f s\n", seconds(added - start), seconds(closed - added),
                seconds(closed - start));
    return 0;
}
