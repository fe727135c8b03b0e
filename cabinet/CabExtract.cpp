// SPDX-License-Identifier: MIT
// Extraction of every file of a cabinet into a folder, recreating the stored sub-folders.
#include "cabinet/CabOperation.h"
#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "platform/system/modApi.h"
#include "util/modApiSystem.h"
#include "util/modApiUtils.h"

namespace brixamo {

using namespace cabstate;

namespace {

// The folder the last file went into: a cabinet's files come folder by folder, so the folder is
// made (and its levels checked) once for the files that share it, not once a file.
std::string g_folderMade;
// Every folder this extraction created, outermost first.
std::vector<std::string> g_foldersCreated;
// The walk was stopped by the cancel test, not by a failure: only then is a false result a cancel.
bool g_stoppedForCancel = false;

// A failed or cancelled extraction takes back the folders it made that nothing went into, the
// innermost first; one that holds a file, or existed before, stays.
void RemoveEmptyFoldersMade() {
    for (auto folder = g_foldersCreated.rbegin(); folder != g_foldersCreated.rend(); ++folder)
        RemoveFolder(*folder, CabTarget);
    g_foldersCreated.clear();
}

}  // namespace

CabResult CabExtract(const std::string& cabinetPath, const std::string& destination) {
    CabCancel = false;
    CabFolderFailed = false;
    g_stoppedForCancel = false;
    g_folderMade.clear();
    g_foldersCreated.clear();
    // A cabinet the probe cannot read says why: the probe's walk stopped there.
    CabProbe probe = CabProbeFiles(cabinetPath);
    if (probe.count <= 0) return cabop::Fail(cabop::kNotACabinet, std::move(probe.cause));

    const std::string root =
        destination.empty() ? cabop::CabinetFolder(cabinetPath) + PathBaseName(cabinetPath) : destination;
    CabTarget = AddBackslash(root);
    CabEchoPrefix = PathFileName(cabinetPath) + cabop::kOutOfCabinet;
    const auto rootBytes = static_cast<std::uintptr_t>(CabTarget.size());
    CabinetWalkResult walk = cabop::IterateCabinet(cabinetPath, &CabExtractCallback, rootBytes);
    // The last file's pass of the window's events, which the next file would have made: a click
    // while its line showed is seen while it shows, and changes nothing now.
    CabTakePendingInput();
    if (walk.result != 0) {
        g_foldersCreated.clear();
        return true;
    }
    // A click while the last line showed does not make the failure of that file a cancel: the walk
    // was stopped by the cancel test, with nothing failed before it, or the run failed.
    const bool cancelled = CabCancel && g_stoppedForCancel && walk.cause.code == ERROR_OPERATION_ABORTED;
    RemoveEmptyFoldersMade();
    if (cancelled) return false;
    CabCancel = false;
    if (CabFolderFailed) return cabop::Fail(cabop::kCantCreateFolder, std::move(walk.cause));
    return cabop::Fail(cabop::kExtractFailed, std::move(walk.cause));
}

std::uint32_t CabExtractCallback(std::uintptr_t Context, std::uint32_t Notification, std::uintptr_t Param1,
                                 std::uintptr_t) {
    if (Notification != SPFILENOTIFY_FILEINCABINET) return NO_ERROR;
    // The file's one pass of the window's events: a click already waiting counts before this file.
    CabTakePendingInput();
    if (CabCancel) {
        g_stoppedForCancel = true;
        return FILEOP_ABORT;
    }

    auto& info = *reinterpret_cast<FILE_IN_CABINET_INFO_A*>(Param1);
    if (!cabop::WriteTargetName(info, CabTarget, Context, info.NameInCabinet)) return FILEOP_ABORT;
    const std::string target(info.FullTargetName);
    // Compared in place: a copy of the folder is made only when it changes.
    const std::size_t slash = target.rfind('/');
    const std::string_view folder =
        std::string_view(target).substr(0, slash == std::string::npos ? 0 : slash + 1);
    if (folder != g_folderMade) {
        FailureCause why;
        if (!MakePath(folder, CabTarget, &g_foldersCreated, &why)) {
            CabFolderFailed = true;
            return cabop::StopWalk(std::move(why));
        }
        g_folderMade = std::string(folder);
    }
    if (cabop::IsCabinetBeingRead(target)) return FILEOP_ABORT;
    if (CabEchoOn) CabEchoFile(target, CabEchoPrefix);
    return FILEOP_DOIT;
}

}  // namespace brixamo
