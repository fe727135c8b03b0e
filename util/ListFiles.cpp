// SPDX-License-Identifier: MIT
#include "platform/system/DirectoryEnum.h"
#include "util/modApiSystem.h"
#include "util/modApiUtils.h"

namespace brixamo {

QStringList ListFiles(const QString& folder, bool recurse, const QString& pattern) {
    QStringList result;
    if (!FolderExists(folder)) return result;
    const QString root = AddBackslash(folder);
    const QString wildcard = QStringLiteral("*.") + pattern;
    // One reading of the folder gives its files and its sub-folders; the sub-folders are walked
    // once it is finished, so only one folder is open per level.
    QStringList folders;
    QString name;
    for (DirectoryEnum entries(root + QStringLiteral("*.*"), DirectoryEnum::Kind::FilesAndFolders);
         entries.next(name);) {
        if (entries.isFolder()) {
            if (recurse) folders << root + name;
        } else if (DirectoryEnum::Matches(wildcard, name)) {
            result << root + name;
        }
    }
    for (const QString& sub : folders) result << ListFiles(sub, recurse, pattern);
    return result;
}

}  // namespace brixamo
