// SPDX-License-Identifier: MIT
// File-system queries and folder creation, through the platform's file services.
#include "util/modApiSystem.h"

#include "platform/cab/common/FileIo.h"
#include "platform/cab/common/InputFile.h"
#include "platform/system/LastError.h"
#include "platform/system/LocalBytes.h"
#include "platform/system/modApi.h"
#include "util/modApiUtils.h"

namespace brixamo {

bool FileExists(const QString& path) {
    const QByteArray ansi = LocalBytes(path);
    // Both questions are asked, in this order, whatever the first answer.
    const bool exists = PathFileExistsA(ansi.constData()) != 0;
    const bool folder = PathIsDirectoryA(ansi.constData()) != 0;
    return exists && !folder;
}

bool FolderExists(const QString& path) {
    return PathIsDirectoryA(LocalBytes(path).constData()) != 0;
}

bool MakePath(const QString& path, const QString& within, QStringList* made) {
    // Empty elements stay: "/a/b/" is "", "a", "b", "" and tries /a, /a/b, then /a/b/ again.
    const QStringList elements = path.isEmpty() ? QStringList{} : path.split(u'/');
    const std::int32_t last = ArrayUBound(elements);
    if (last < 0) return false;
    // The deepest level is the whole path. When it is a folder, so is every level above it (the
    // system resolved each one to reach it), and the walk below would only find them all there:
    // one test instead of one a level, for the many files that go into a folder already made.
    // Below `within` that test would follow links, so there each level is asked for itself.
    QString base = within;
    while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
    const bool guarded = !within.isEmpty() && path.startsWith(base.endsWith(u'/') ? base : base + u'/');
    if (!guarded && last > 0 && FolderExists(path)) return true;
    QString running = elements.front();  // the root or first relative element: never tested
    const SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, 0};
    for (std::int32_t i = 1; i <= last; ++i) {
        running += u'/' + elements[i];
        if (guarded && running.size() > base.size()) {
            if (elements[i].isEmpty()) continue;  // the level before, asked already
            const std::uint32_t found = GetFileAttributesA(LocalBytes(running).constData());
            if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT)) {
                SetLastError(ERROR_CANT_RESOLVE_FILENAME,
                             LocalBytesOf(running) + " is a symbolic link, and nothing is made through one");
                return false;
            }
            if (found == FILE_ATTRIBUTE_DIRECTORY) continue;
        } else if (guarded && running.size() == base.size()) {
            // The guarded folder may be a link the user made, but not one another user planted in
            // a shared folder: that one is refused here, and mkdir then fails on it.
            if (cab::Fd(cab::openDestination(LocalBytesOf(running))).valid()) continue;
        } else if (FolderExists(running)) {
            continue;
        }
        if (!CreateDirectoryA(LocalBytes(running).constData(), &attributes)) return false;
        if (made) made->append(running);
    }
    return true;
}

bool HasCabinetHeader(const QString& path) {
    return cab::startsWithCabinetHeader(LocalBytesOf(path));
}

QString OSVersion() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(&info)) return {};
    return QString::number(info.dwMajorVersion) + u'.' + QString::number(info.dwMinorVersion);
}

}  // namespace brixamo
