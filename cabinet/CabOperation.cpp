// SPDX-License-Identifier: MIT
#include "cabinet/CabOperation.h"

#include <sys/stat.h>

#include <QVariantList>
#include <cstring>
#include <optional>
#include <string>

#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "platform/system/LocalBytes.h"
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

std::optional<FileId> IdOf(const QString& path) {
    struct stat st {};
    if (stat(LocalBytes(path).constData(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino, st.st_nlink};
}

// The cabinet of the walk in progress, taken once so that each target costs one look-up. A
// cabinet with a single name can only be a target in its own folder: for the targets of any other
// folder, which is asked about once, there is nothing to look up.
struct CabinetBeingRead {
    FileId file;
    std::optional<FileId> folder;
    QString askedFolder;        // the folder of the latest target
    bool folderMayHold = true;  // whether that folder may hold the cabinet
};
std::optional<CabinetBeingRead> g_cabinetBeingRead;

bool FolderMayHoldCabinet(CabinetBeingRead& cabinet, const QString& target) {
    if (cabinet.file.links != 1 || !cabinet.folder) return true;
    // Read in place: the folder is the same for run after run of targets, and made only when it changes.
    const QStringView folder = QStringView(target).left(target.lastIndexOf(u'/') + 1);
    if (folder != cabinet.askedFolder) {
        cabinet.askedFolder = folder.toString();
        const std::optional<FileId> id = IdOf(folder.isEmpty() ? QStringLiteral(".") : cabinet.askedFolder);
        cabinet.folderMayHold = !id || *id == *cabinet.folder;
    }
    return cabinet.folderMayHold;
}

// Why the engine's own callback stopped the walk in progress, when it said so.
FailureCause g_callbackCause;

}  // namespace

CabResult Fail(const QString& text, FailureCause cause) {
    if (CabEchoOn) CabEcho(text, QString());
    return {false, std::move(cause)};
}

FailureCause Cause(std::uint32_t code, const QString& description) {
    return {code, LocalBytesOf(description)};
}

CabinetWalkResult IterateCabinet(const QString& cabinetPath, PSP_FILE_CALLBACK_A callback,
                                 std::uintptr_t context, Targets targets) {
    const CabinetWalkProc walk = LoadCabinetWalk();
    if (!walk) return {};
    const QByteArray cabinet = LocalBytes(cabinetPath);
    g_cabinetBeingRead.reset();
    const std::optional<FileId> id = targets == Targets::Written ? IdOf(cabinetPath) : std::nullopt;
    if (id) {
        g_cabinetBeingRead = CabinetBeingRead{*id, IdOf(CabinetFolder(cabinetPath)), {}, true};
    }
    g_callbackCause = {};
    CabinetWalkResult result = walk(cabinet.constData(), callback, context);
    g_cabinetBeingRead.reset();
    if (result.result == 0 && g_callbackCause) result.cause = std::move(g_callbackCause);
    g_callbackCause = {};
    return result;
}

std::uint32_t StopWalk(FailureCause cause) {
    g_callbackCause = std::move(cause);
    return FILEOP_ABORT;
}

bool WriteTargetName(FILE_IN_CABINET_INFO_A& info, const QByteArray& root, std::uintptr_t rootBytes,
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
    std::memcpy(info.FullTargetName, root.constData(), rootLength);
    std::memcpy(info.FullTargetName + rootLength, name, nameLength);
    return true;
}

bool IsCabinetBeingRead(const QString& target) {
    if (!g_cabinetBeingRead || target.isEmpty()) return false;
    if (!FolderMayHoldCabinet(*g_cabinetBeingRead, target)) return false;
    const std::optional<FileId> id = IdOf(target);
    return id && *id == g_cabinetBeingRead->file;
}

QString CabinetFolder(const QString& cabinetPath) {
    const QString folder = PathFolder(cabinetPath);
    return folder.isEmpty() ? QStringLiteral("./") : folder;
}

QString UpperCasedName(const QString& path) {
    return PathFolder(path) + UpperCasedKeepingBytes(PathFileName(path));
}

void CreateCab(const QString& cabinetPath) {
    QVariantList args{cabinetPath, false, false};
    if (CabOSVersion != QLatin1String("5.0")) args << false;
    CabMaker->Invoke(QStringLiteral("CreateCab"), args);
}

void AddFile(const QString& filePath, const QString& nameInCabinet) {
    CabMaker->Invoke(QStringLiteral("AddFile"), {filePath, nameInCabinet});
}

void CloseCab() {
    CabMaker->Invoke(QStringLiteral("CloseCab"), {});
}

}  // namespace brixamo::cabop
