// SPDX-License-Identifier: MIT
// Compression of one file into NAME.EX_, and of a folder's whole tree into FOLDER.CAB.
#include <exception>

#include "cabinet/CabOperation.h"
#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "platform/system/RaisedError.h"
#include "platform/system/Text.h"
#include "util/modApiSystem.h"
#include "util/modApiUtils.h"

namespace brixamo {

using namespace cabstate;

std::string CabCompressedName(std::string_view path) {
    const std::string upper = cabop::UpperCasedName(path);
    const std::string extension = PathExtension(upper);
    if (extension.empty()) return upper + "._";
    if (extension.back() == '_') return {};
    // The extension's first two characters, as UTF-16 counts them.
    return upper.substr(0, upper.rfind('.') + 1) + std::string(LeadingUnits(extension, 2)) + '_';
}

CabResult CabCompressFile(const std::string& filePath, const std::string& cabinetPath) {
    try {
        const std::string cabinet = cabinetPath.empty() ? CabCompressedName(filePath) : cabinetPath;
        if (cabinet.empty()) throw RaisedError(ErrAppMessage, cabop::kTrailingUnderscore);
        cabop::CreateCab(cabinet);
        if (CabEchoOn) CabEcho(filePath, PathFileName(cabinet) + cabop::kIntoCabinet);
        cabop::AddFile(filePath, PathFileName(filePath));
        cabop::CloseCab();
        return true;
    } catch (const RaisedError& error) {
        // The fixed text, and the compressor's own words as its cause.
        if (error.number() != ErrAppMessage)
            return cabop::Fail(cabop::kMakeCabFailed,
                               cabop::Cause(static_cast<std::uint32_t>(error.number()), error.description()));
        return cabop::Fail(
            error.description(),
            cabop::Cause(ERROR_INVALID_NAME,
                         PathFileName(filePath) +
                             " ends in \"_\" as a compressed file's name does; rename it to compress it"));
    } catch (const std::exception&) {
        return cabop::Fail(cabop::kMakeCabFailed);
    }
}

namespace {

// A cancel abandons the open cabinet by releasing the compressor, and leaves a fresh one.
void AbandonCabinet() {
    CabMaker.reset();
    CabMaker = CreateObject(kMakeCabProgId);
}

CabResult PackFolder(const std::string& folderPath, const std::string& cabinetPath) {
    CabCancel = false;
    const FileList files = ListFiles(folderPath, true, "*");
    if (files.isEmpty()) {
        const char* why = FolderExists(folderPath)
                              ? " holds no file to pack; hidden and special files are left out"
                              : " is not a folder";
        return cabop::Fail(cabop::kFolderEmpty, cabop::Cause(ERROR_FILE_NOT_FOUND, folderPath + why));
    }

    const std::string cabinet =
        cabinetPath.empty() ? cabop::UpperCasedName(folderPath) + ".CAB" : cabinetPath;
    cabop::CreateCab(cabinet);
    // The name in the cabinet is the path below the folder: the folder's bytes and one "/" cut off.
    const std::size_t cut = folderPath.size() + 1;
    const std::string cabinetName = PathFileName(cabinet);
    const std::string prefix = cabinetName + cabop::kIntoCabinet;
    for (const std::string& file : files) {
        // The file's one pass of the window's events: a click already waiting counts before this file.
        CabTakePendingInput();
        if (CabCancel) {
            AbandonCabinet();
            return false;
        }
        if (CabEchoOn) CabEchoFile(file, prefix);
        cabop::AddFile(file, file.size() > cut ? file.substr(cut) : std::string());
    }
    // The last file's pass, which the next file would have made: a click now no longer cancels.
    CabTakePendingInput();
    if (CabEchoOn) CabEcho(cabinetName, cabop::kSaving);
    cabop::CloseCab();
    return true;
}

}  // namespace

CabResult CabCompressFolder(const std::string& folderPath, const std::string& cabinetPath) {
    // Only the cancel test stops a pack for a click: a file or the cabinet that then fails to be
    // written fails the run, whenever the click came.
    try {
        return PackFolder(folderPath, cabinetPath);
    } catch (const RaisedError& error) {
        // The compressor's words are the line itself: they need no cause beside them.
        CabCancel = false;
        return cabop::Fail(error.description());
    } catch (const std::exception& error) {
        CabCancel = false;
        return cabop::Fail(error.what());
    }
}

}  // namespace brixamo
