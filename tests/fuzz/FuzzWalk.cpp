// SPDX-License-Identifier: MIT
#include "FuzzWalk.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/cab/read/CabinetWalk.h"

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

// Extracts every file, under a flat name of its own, so that what the cabinet calls them cannot collide.
struct ExtractAll final : cab::ExtractListener {
    std::vector<Expected> written;
    std::string pending;
    std::uint32_t pendingSize = 0;
    int counter = 0;

    bool cabinetOpened(const cab::CabinetInfo&) override { return true; }
    cab::FileDecision fileInCabinet(const cab::FileInCabinet& file) override {
        pending = workspace().out + "/f" + std::to_string(counter++);
        pendingSize = file.size;
        return cab::FileDecision::write(cab::Target::inItsFolder(pending));
    }
    cab::NextCabinet needNextCabinet(const cab::CabinetInfo&) override {
        return {cab::NextCabinet::Kind::Look, {}};
    }
    bool fileExtracted(const std::string&, const std::string&) override {
        written.push_back({pending, pendingSize});
        return true;
    }
};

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
    ExtractAll listener;
    bool ok = false;
    bool saysWhy = true;
    {
        cab::CabinetWalk walk(listener);
        ok = walk.run(w.cabinet);
        saysWhy = ok || static_cast<bool>(walk.failure());
    }
    std::string broken;
    if (!saysWhy) broken += "a failed walk says not why\n";
    for (const std::string& name : listFolder(w.root)) {
        if (name != "input.cab" && name != "out") broken += "stray file beside the target: " + name + "\n";
    }
    for (const std::string& name : listFolder(w.out)) {
        if (name.rfind('f', 0) != 0) broken += "temporary left behind: " + name + "\n";
    }
    if (ok) {
        for (const Expected& e : listener.written) {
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
