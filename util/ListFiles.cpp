// SPDX-License-Identifier: MIT
#include "platform/system/DirectoryEnum.h"
#include "platform/system/LocalBytes.h"
#include "util/modApiSystem.h"
#include "util/modApiUtils.h"

namespace brixamo {
namespace {

// Appends the files of root + below (below empty or ending in "/"), then those of each sub-folder
// in turn: one reading of a folder gives its files and its sub-folders, and the sub-folders are
// walked once it is finished, so only one folder is open per level.
void listInto(FileList& result, const std::string& below, bool recurse, const QString& wildcard) {
    std::vector<std::string> folders;
    QString name;
    for (DirectoryEnum entries(result.root() + FromLocalBytes(below) + QStringLiteral("*.*"),
                               DirectoryEnum::Kind::FilesAndFolders);
         entries.next(name);) {
        if (entries.isFolder()) {
            if (recurse) folders.push_back(below + LocalBytesOf(name) + '/');
        } else if (DirectoryEnum::Matches(wildcard, name)) {
            result.append(below + LocalBytesOf(name));
        }
    }
    for (const std::string& sub : folders) listInto(result, sub, recurse, wildcard);
}

}  // namespace

FileList ListFiles(const QString& folder, bool recurse, const QString& pattern) {
    if (!FolderExists(folder)) return FileList();
    FileList result(AddBackslash(folder));
    listInto(result, {}, recurse, QStringLiteral("*.") + pattern);
    return result;
}

}  // namespace brixamo
