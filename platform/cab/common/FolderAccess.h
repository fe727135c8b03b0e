// SPDX-License-Identifier: MIT
#pragma once
// Folder access beneath a destination, and beneath a tree being packed. The destination the caller
// names may itself be a link the user made (but not one another user planted in a shared folder:
// openDestination); below it, no folder is ever entered through a symbolic link (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or one O_NOFOLLOW step a folder where the kernel lacks
// it). The same rule makes the folders below a destination (makeFoldersBeneath) and reads a tree
// for packing (SourceFolders), so it is written here alone.

#include <fcntl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cab/common/Fd.h"

namespace brixamo::cab {

// The destination folder given, which may be a link the user made: the kernel's rule for shared
// folders applies to it, so a link in a sticky, world-writable folder (/tmp) is followed only when
// it belongs to the user or to that folder's owner. An O_PATH descriptor, or -1 with errno (ELOOP
// for a link not followed, ENOTDIR for a file).
int openDestination(const std::string& given);

// The folder `relative` below the open folder `base`, entered one component at a time without
// following any symbolic link; "" gives base itself. A descriptor opened with access (O_PATH, or
// O_RDONLY to list the folder), or -1 with errno (ELOOP where a link stands in the way, ENOTDIR
// where a file does, EXDEV for a ".." component).
int openFolderBeneath(int base, std::string_view relative, int access = O_PATH);

// What makeFoldersBeneath did: the deepest folder entered, or where and why it stopped.
struct MadeFolders {
    std::shared_ptr<const Fd> folder;  // the deepest folder (O_PATH); nullptr on failure
    std::vector<std::string> made;     // each folder created, relative to base, outermost first
    std::string stoppedAt;             // on failure: relative up to the component that failed
    int error = 0;                     // on failure: ELOOP where a symbolic link stands, else the errno
};

// Makes every missing folder of `relative` below the open folder base, the rule a file's folder
// below a destination is entered by: one component at a time, each entered with O_NOFOLLOW, and
// one that is missing made with mkdirat in the folder entered before it and then entered the same
// way, so a link planted at its name meanwhile fails the walk and nothing is made through it.
// Empty and "." components are skipped; ".." fails with EXDEV.
MadeFolders makeFoldersBeneath(int base, std::string_view relative);

// Removes the empty folder `relative` below base, entering the folders above it without following
// a symbolic link, so that a link put in place of one of them cannot have a folder elsewhere taken
// away. false with errno on failure.
bool removeFolderBeneath(int base, std::string_view relative);

// Files read for packing, opened through the folders of the tree they were listed in. The folders
// below the tree's root are entered without following a symbolic link, since the listing entered
// none: a link there now was put in after the folder was listed, and whatever it leads to is no
// part of the tree. A link at the file's own name is followed, as the listing follows it. The
// last folder stays open, since a tree's files come folder by folder: a file then costs one openat.
class SourceFolders {
  public:
    // The file relative (components between "/") below root, which is opened as the user gave it;
    // without waiting, as openForReading. -1 with errno on failure.
    int open(std::string_view root, const std::string& relative);
    // Whether the last open that failed did so on the way to the file's folder, not at its name.
    bool failedOnFolder() const { return failedOnFolder_; }

  private:
    std::string root_;
    Fd rootFolder_;
    std::string folder_;  // relative to root_, "" for the root itself
    Fd lastFolder_;
    bool failedOnFolder_ = false;
};

// For tests: a test build calls the hook at these points, with the folder descriptor and the name
// (or the path below it) about to be made or entered, so that a test can change the tree in the
// instant the walk is most exposed; a release build never calls it. An empty hook removes it.
enum class TestPoint {
    BeforeMakingFolder,    // makeFoldersBeneath found name missing in folder and is about to make it
    BeforeEnteringSource,  // SourceFolders is about to enter name below the tree's root folder
};
void setTestHook(std::function<void(TestPoint, int folder, const std::string& name)> hook);

// For tests: false enters folders one O_NOFOLLOW step at a time, as on a kernel without openat2.
void setOpenat2Allowed(bool allowed);

}  // namespace brixamo::cab
