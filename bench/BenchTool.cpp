// SPDX-License-Identifier: MIT
// Our side of the benchmark, run as a child process so that its time and peak memory are its own:
//   brixamo_bench_tool pack CABINET ROOT LIST   packs ROOT/NAME for each NAME of LIST (one a line)
//                                               through the compressor object
//   brixamo_bench_tool unpack CABINET DIR       extracts every file into DIR through the iteration
//                                               service

#include <QFile>
#include <QString>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/components/Automation.h"
#include "platform/components/MakeCab.h"
#include "platform/components/SetupApi.h"
#include "platform/system/RaisedError.h"

namespace {

int pack(const char* cabinet, const std::string& root, const char* list) {
    std::ifstream names(list);
    if (!names) {
        std::fprintf(stderr, "can't read %s\n", list);
        return 1;
    }
    try {
        brixamo::ObjectRef maker = brixamo::CreateObject(brixamo::kMakeCabProgId);
        maker->Invoke("CreateCab", {QFile::decodeName(cabinet), false, false, false});
        for (std::string name; std::getline(names, name);) {
            maker->Invoke("AddFile",
                          {QFile::decodeName((root + "/" + name).c_str()), QString::fromUtf8(name)});
        }
        maker->Invoke("CloseCab", {});
    } catch (const brixamo::RaisedError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

struct Unpack {
    std::string dir;
    bool failed = false;
};

std::uint32_t onNotification(std::uintptr_t context, std::uint32_t notification, std::uintptr_t param1,
                             std::uintptr_t) {
    if (notification != brixamo::SPFILENOTIFY_FILEINCABINET) return brixamo::NO_ERROR;
    auto& job = *reinterpret_cast<Unpack*>(context);
    auto& info = *reinterpret_cast<brixamo::FILE_IN_CABINET_INFO_A*>(param1);
    const std::string target = job.dir + "/" + info.NameInCabinet;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    if (ec || target.size() >= sizeof info.FullTargetName) {
        job.failed = true;
        return brixamo::FILEOP_ABORT;
    }
    std::memcpy(info.FullTargetName, target.c_str(), target.size() + 1);
    return brixamo::FILEOP_DOIT;
}

int unpack(const char* cabinet, const char* dir) {
    Unpack job{dir};
    const auto ok =
        brixamo::SetupIterateCabinetA(cabinet, 0, onNotification, reinterpret_cast<std::uintptr_t>(&job));
    if (!ok || job.failed) {
        std::fprintf(stderr, "extracting %s failed\n", cabinet);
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
