// SPDX-License-Identifier: MIT
#include "FuzzWalk.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/components/SetupApi.h"
#include "platform/system/LastError.h"

namespace brixamo::fuzz {

namespace {

struct Workspace {
    std::string root, cabinet, out;
    Workspace() {
        char pattern[] = "/tmp/brixamo-fuzz-XXXXXX";
        root = ::mkdtemp(pattern) ? pattern : "/tmp";
        cabinet = root + "/input.cab";
        out = root + "/out";
        ::mkdir(out.c_str(), 0755);
    }
    ~Workspace() {
        ::unlink(cabinet.c_str());
        ::rmdir(out.c_str());
        ::rmdir(root.c_str());
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

struct Expected {
    std::string target;
    std::uint32_t size;
};

struct Walk {
    std::vector<Expected> written;
    std::string pending;
    std::uint32_t pendingSize = 0;
    int counter = 0;
};

// Files get flat names of their own, so that what the cabinet calls them cannot collide.
std::uint32_t extractAll(std::uintptr_t context, std::uint32_t notification, std::uintptr_t param1,
                         std::uintptr_t) {
    Walk& walk = *reinterpret_cast<Walk*>(context);
    if (notification == SPFILENOTIFY_FILEINCABINET) {
        auto& info = *reinterpret_cast<FILE_IN_CABINET_INFO_A*>(param1);
        walk.pending = workspace().out + "/f" + std::to_string(walk.counter++);
        walk.pendingSize = info.FileSize;
        std::snprintf(info.FullTargetName, MAX_PATH, "%s", walk.pending.c_str());
        return FILEOP_DOIT;
    }
    if (notification == SPFILENOTIFY_FILEEXTRACTED) walk.written.push_back({walk.pending, walk.pendingSize});
    return NO_ERROR;
}

std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    return names;
}

}  // namespace

std::string walkCabinetBytes(const std::uint8_t* data, std::size_t size) {
    Workspace& w = workspace();
    if (FILE* f = std::fopen(w.cabinet.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    Walk walk;
    const bool ok =
        SetupIterateCabinetA(w.cabinet.c_str(), 0, &extractAll, reinterpret_cast<std::uintptr_t>(&walk));
    std::string broken;
    if (!ok && (GetLastError() == NO_ERROR || GetLastErrorDescription() == kUnknownCause))
        broken += "a failed walk says not why\n";
    for (const std::string& name : listFolder(w.root)) {
        if (name != "input.cab" && name != "out") broken += "stray file beside the target: " + name + "\n";
    }
    for (const std::string& name : listFolder(w.out)) {
        if (name.rfind('f', 0) != 0) broken += "temporary left behind: " + name + "\n";
    }
    if (ok) {
        for (const Expected& e : walk.written) {
            struct stat st {};
            if (::stat(e.target.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != e.size) {
                broken += "a written file has not its announced size: " + e.target + "\n";
            }
        }
    }
    for (const std::string& name : listFolder(w.out)) {
        const std::string path = w.out + "/" + name;
        ::chmod(path.c_str(), 0644);
        ::unlink(path.c_str());
    }
    return broken;
}

}  // namespace brixamo::fuzz

#ifdef BRIXAMO_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string broken = brixamo::fuzz::walkCabinetBytes(data, size);
    if (!broken.empty()) {
        std::fputs(broken.c_str(), stderr);
        std::abort();
    }
    return 0;
}
#endif
