// SPDX-License-Identifier: MIT
#include "platform/system/DirectoryEnum.h"
#include "util/modApiSystem.h"
#include "util/modApiUtils.h"

namespace brixamo {

namespace {

// Sub-folders of folder (which ends in "/"), in enumeration order. The enumeration is finished
// before any of them is walked, so only one folder is open per level.
QStringList SubFolders(const QString& folder) {
    QStringList folders;
    QString name;
    for (DirectoryEnum entries(folder + QStringLiteral("*.*"), DirectoryEnum::Kind::FilesAndFolders);
         entries.next(name);) {
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        if (entries.isFolder()) folders << folder + name;
    }
    return folders;
}

}  // namespace

QStringList ListFiles(const QString& folder, bool recurse, const QString& pattern) {
    QStringList result;
    if (!FolderExists(folder)) return result;
    const QString root = AddBackslash(folder);
    QString name;
    for (DirectoryEnum files(root + QStringLiteral("*.") + pattern, DirectoryEnum::Kind::Files);
         files.next(name);) {
        result << root + name;
    }
    if (!recurse) return result;
    for (const QString& sub : SubFolders(root)) result << ListFiles(sub, recurse, pattern);
    return result;
}

}  // namespace brixamo
