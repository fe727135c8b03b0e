// SPDX-License-Identifier: MIT
#include <fcntl.h>

#include "platform/cab/common/Fd.h"
#include "platform/system/DirectoryEnum.h"
#include "util/modApiSystem.h"
#include "util/modApiUtils.h"

namespace brixamo {
namespace {

// Appends the files of root + below (below empty or ending in "/"), then those of each sub-folder
// in turn: one reading of a folder gives its files and its sub-folders, and the sub-folders are
// walked once it is finished, so only one folder is open per level.
// Each folder below the root is entered from the root's descriptor without following a link, as
// the writer enters it to read its files: a folder swapped for a link once its parent was listed
// is never listed through it.
void listInto(FileList& result, int root, const std::string& below, bool recurse,
              const std::string& wildcard) {
    std::vector<std::string> folders;
    std::string name;
    for (DirectoryEnum entries(root, below, result.root() + below, "*.*",
                               DirectoryEnum::Kind::FilesAndFolders);
         entries.next(name);) {
        if (entries.isFolder()) {
            if (recurse) folders.push_back(below + name + '/');
        } else if (DirectoryEnum::Matches(wildcard, name)) {
            result.append(below + name);
        }
    }
    for (const std::string& sub : folders) listInto(result, root, sub, recurse, wildcard);
}

}  // namespace

FileList ListFiles(const std::string& folder, bool recurse, std::string_view pattern) {
    if (!FolderExists(folder)) return FileList();
    // The folder itself as the user named it, a link to one included.
    const cab::Fd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return FileList();
    FileList result(AddBackslash(folder));
    listInto(result, root.get(), {}, recurse, "*." + std::string(pattern));
    return result;
}

}  // namespace brixamo
