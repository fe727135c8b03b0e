// SPDX-License-Identifier: MIT
// Finding and loading the desktop module. It lives in the program's own library folder, named
// relative to the program's real path: the installed tree's (BRIXAMO_MODULE_DIR, from the install
// folders chosen at configure time, ../lib/brixamo), else the build tree's lib/ beside the program.
#include "app/Window.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/InterruptAsCancel.h"
#include "app/modMain.h"
#include "cabinet/modApiCabinet.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

constexpr const char* kModuleName = "brixamo-desktop.so";

// The engine as the window's controls reach it.
void cancel() {
    CabCancel = true;
}
bool inErrorMode() {
    return ErrorMode;
}
void stopTakingInterrupts() {
    TakeInterruptAsCancel(nullptr);
}

const ProgramHooks kHooks{
    .version = kDesktopTableVersion,
    .size = sizeof(ProgramHooks),
    .cancel = &cancel,
    .terminate = &CabTerminate,
    .inErrorMode = &inErrorMode,
    .headless = &IsHeadless,
    .keepWindowAliveDuringWork = &KeepWindowAliveDuringWork,
    .stopTakingInterrupts = &stopTakingInterrupts,
    .callCbtHooks = &CallCbtHooks,
    .restartHeadless = &RestartHeadless,
};

// The folder of the program's own file, from the kernel's link: neither the current folder nor the
// name it was started by.
std::string programFolder() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size() - 1) return {};
    const std::string exe(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// The first place that holds the module: the installed tree's, then the build tree's.
std::string modulePath() {
    const std::string folder = programFolder();
    if (folder.empty()) return {};
    for (const char* relative : {BRIXAMO_MODULE_DIR, "lib"}) {
        std::string candidate = folder + '/' + relative + '/' + kModuleName;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return {};
}

}  // namespace

bool UseDesktopModule(const DesktopTable& module, std::string& why) {
    if (module.version != kDesktopTableVersion || module.size != sizeof(DesktopTable) ||
        std::strcmp(module.build, BRIXAMO_VERSION) != 0 || !module.takeHooks(kHooks)) {
        why = std::string("it was built for another program (Brixamo ") + module.build + ")";
        return false;
    }
    SetDesktopServices(&module);
    return true;
}

bool LoadDesktopModule(std::string& why) {
    if (Desktop()) return true;
    const std::string path = modulePath();
    if (path.empty()) {
        why = std::string(kModuleName) + " is not installed beside the program";
        return false;
    }
    // Every symbol is bound now: a module that does not fit fails here, not in the middle of a run.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        why = ::dlerror();
        return false;
    }
    const auto entry = reinterpret_cast<DesktopModuleEntry>(::dlsym(handle, kDesktopModuleEntry));
    if (!entry) {
        why = path + " has no entry " + kDesktopModuleEntry;
        ::dlclose(handle);
        return false;
    }
    // Kept loaded to the end of the process: the toolkit's objects made by it live as long.
    if (!UseDesktopModule(*entry(), why)) {
        why = path + ": " + why;
        ::dlclose(handle);
        return false;
    }
    return true;
}

const DesktopTable* Window() {
    return IsHeadless() ? nullptr : Desktop();
}

}  // namespace brixamo
