// SPDX-License-Identifier: MIT
#include "cabinet/CabOperation.h"

#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "platform/system/Text.h"
#include "util/modApiUtils.h"

namespace brixamo::cabop {

using namespace cabstate;

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
    nlink_t links;

    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

std::optional<FileId> IdOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino, st.st_nlink};
}

// The cabinet of the walk in progress, taken once so that each target costs one look-up. A
// cabinet with a single name can only be a target in its own folder: for the targets of any other
// folder, which is asked about once, there is nothing to look up.
struct CabinetBeingRead {
    FileId file;
    std::optional<FileId> folder;
    std::string askedFolder;    // the folder of the latest target
    bool folderMayHold = true;  // whether that folder may hold the cabinet
};
std::optional<CabinetBeingRead> g_cabinetBeingRead;

bool FolderMayHoldCabinet(CabinetBeingRead& cabinet, const std::string& target) {
    if (cabinet.file.links != 1 || !cabinet.folder) return true;
    // Read in place: the folder is the same for run after run of targets, and made only when it changes.
    const std::size_t slash = target.rfind('/');
    const std::string_view folder =
        std::string_view(target).substr(0, slash == std::string::npos ? 0 : slash + 1);
    if (folder != cabinet.askedFolder) {
        cabinet.askedFolder = std::string(folder);
        const std::optional<FileId> id = IdOf(folder.empty() ? std::string(".") : cabinet.askedFolder);
        cabinet.folderMayHold = !id || *id == *cabinet.folder;
    }
    return cabinet.folderMayHold;
}

// Why the engine's own callback stopped the walk in progress, when it said so.
FailureCause g_callbackCause;

}  // namespace

CabResult Fail(std::string_view text, FailureCause cause) {
    if (CabEchoOn) CabEcho(text, {});
    return {false, std::move(cause)};
}

FailureCause Cause(std::uint32_t code, std::string description) {
    return {code, std::move(description)};
}

CabinetWalkResult IterateCabinet(const std::string& cabinetPath, PSP_FILE_CALLBACK_A callback,
                                 std::uintptr_t context, Targets targets) {
    const CabinetWalkProc walk = LoadCabinetWalk();
    if (!walk) return {};
    g_cabinetBeingRead.reset();
    const std::optional<FileId> id = targets == Targets::Written ? IdOf(cabinetPath) : std::nullopt;
    if (id) {
        g_cabinetBeingRead = CabinetBeingRead{*id, IdOf(CabinetFolder(cabinetPath)), {}, true};
    }
    g_callbackCause = {};
    CabinetWalkResult result = walk(cabinetPath.c_str(), callback, context);
    g_cabinetBeingRead.reset();
    if (result.result == 0 && g_callbackCause) result.cause = std::move(g_callbackCause);
    g_callbackCause = {};
    return result;
}

std::uint32_t StopWalk(FailureCause cause) {
    g_callbackCause = std::move(cause);
    return FILEOP_ABORT;
}

bool WriteTargetName(FILE_IN_CABINET_INFO_A& info, std::string_view root, std::uintptr_t rootBytes,
                     const char* name) {
    std::memset(info.FullTargetName, 0, MAX_PATH);
    const std::size_t rootLength = std::min<std::size_t>(rootBytes, static_cast<std::size_t>(root.size()));
    const std::size_t nameLength = std::strlen(name);
    if (rootLength + nameLength >= MAX_PATH) {
        // The walk stops here; its cause says which name and which limit.
        StopWalk({ERROR_FILENAME_EXCED_RANGE, std::string(name) + ": the target would be longer than " +
                                                  std::to_string(MAX_PATH - 1) + " bytes"});
        return false;
    }
    std::memcpy(info.FullTargetName, root.data(), rootLength);
    std::memcpy(info.FullTargetName + rootLength, name, nameLength);
    return true;
}

bool IsCabinetBeingRead(const std::string& target) {
    if (!g_cabinetBeingRead || target.empty()) return false;
    if (!FolderMayHoldCabinet(*g_cabinetBeingRead, target)) return false;
    const std::optional<FileId> id = IdOf(target);
    return id && *id == g_cabinetBeingRead->file;
}

std::string CabinetFolder(std::string_view cabinetPath) {
    const std::string folder = PathFolder(cabinetPath);
    return folder.empty() ? std::string("./") : folder;
}

std::string UpperCasedName(std::string_view path) {
    return PathFolder(path) + UpperCased(PathFileName(path));
}

void CreateCab(const std::string& cabinetPath) {
    VariantList args{cabinetPath, false, false};
    if (CabOSVersion != "5.0") args.emplace_back(false);
    CabMaker->Invoke("CreateCab", args);
}

void AddFile(const std::string& filePath, const std::string& nameInCabinet) {
    CabMaker->Invoke("AddFile", {filePath, nameInCabinet});
}

void CloseCab() {
    CabMaker->Invoke("CloseCab", {});
}

}  // namespace brixamo::cabop
