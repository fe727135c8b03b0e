// SPDX-License-Identifier: MIT
// File-system queries and folder creation, through the platform's file services.
#include "util/modApiSystem.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/cab/common/FolderAccess.h"
#include "platform/cab/common/FolderCache.h"
#include "platform/cab/common/InputFile.h"
#include "platform/system/FailureCause.h"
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

PathKind KindOfPath(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(LocalBytes(path).constData(), &st) != 0) return PathKind::Nothing;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

namespace {

// within ending in exactly one "/" ("/" for the root): the paths that begin with it lie below within.
QString PrefixBelow(const QString& within) {
    QString base = within;
    while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
    return base.endsWith(u'/') ? base : base + u'/';
}

// Why the folder level could not be entered or made: a link that is not followed says so; any
// other failure gives the system's words.
FailureCause FolderFailure(int error, const QString& level) {
    if (error == ELOOP)
        return {ERROR_CANT_RESOLVE_FILENAME,
                LocalBytesOf(level) + " is a symbolic link, and nothing is made through one"};
    return SystemFailure(error, "can't create folder " + LocalBytesOf(level));
}

// What the folder service said when it could not make the level.
FailureCause CreateFailure(const QString& level) {
    const int e = errno;
    return SystemFailure(e, "can't create folder " + LocalBytesOf(level));
}

// Gives the cause to the caller that asked for it; false, for the failure to return.
bool Failed(FailureCause* why, FailureCause cause) {
    if (why) *why = std::move(cause);
    return false;
}

// Makes the levels of below (a path relative to within) through the file layer, which enters each
// level without following a link and makes a missing one beside the level it entered last; the
// guarded folder itself is made too when it is missing and mayMakeBase. An extraction running on
// this thread keeps the folder reached, which its file is then written into, and a folder it made
// or entered before costs nothing. made receives each folder created, as prefix (within and its
// "/") + its path below.
bool MakeBeneath(const QString& prefix, const QString& base, bool mayMakeBase, const QString& below,
                 QStringList* made, FailureCause* why) {
    cab::FolderCache once;  // with no extraction running here, this call's alone
    cab::FolderCache* folders = cab::FolderCache::ofThisThread();
    if (!folders) folders = &once;
    const std::string destination = LocalBytesOf(base);
    const std::string relative = LocalBytesOf(below);
    cab::MadeFolders result = folders->make(destination, relative);
    // The guarded folder may be a link the user made, but not one another user planted in a shared
    // folder: that one is refused, and mkdir then fails on it. It is made only when it is missing or
    // no folder (making it then says why); a link refused or a shortage of descriptors is the cause
    // to report, not what mkdir would say after it.
    const bool atBase = !result.folder && result.stoppedAt.empty();
    if (atBase && mayMakeBase && (result.error == ENOENT || result.error == ENOTDIR)) {
        const SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, 0};
        if (!CreateDirectoryA(LocalBytes(base).constData(), &attributes))
            return Failed(why, CreateFailure(base));
        if (made) made->append(base);
        result = folders->make(destination, relative);
    }
    if (made) {
        for (const std::string& level : result.made) made->append(prefix + FromLocalBytes(level));
    }
    if (result.folder) return true;
    return Failed(why,
                  FolderFailure(result.error,
                                result.stoppedAt.empty() ? base : prefix + FromLocalBytes(result.stoppedAt)));
}

}  // namespace

bool MakePath(const QString& path, const QString& within, QStringList* made, FailureCause* why) {
    // Empty elements stay: "/a/b/" is "", "a", "b", "" and tries /a, /a/b, then /a/b/ again.
    const QStringList elements = path.isEmpty() ? QStringList{} : path.split(u'/');
    const std::int32_t last = ArrayUBound(elements);
    if (last < 0) return false;
    // The deepest level is the whole path. When it is a folder, so is every level above it (the
    // system resolved each one to reach it), and the walk below would only find them all there:
    // one test instead of one a level, for the many files that go into a folder already made.
    // Below `within` that test would follow links, so the levels there are made by descriptor.
    const QString prefix = PrefixBelow(within);
    const QString base = prefix.size() > 1 ? prefix.chopped(1) : prefix;
    const bool guarded = !within.isEmpty() && path.startsWith(prefix);
    if (!guarded && last > 0 && FolderExists(path)) return true;
    // An extraction running here that holds the guarded folder already has every level above it:
    // only the levels below are made, from the folder it holds.
    cab::FolderCache* run = cab::FolderCache::ofThisThread();
    if (guarded && last > 0 && run && run->holds(LocalBytesOf(base)))
        return MakeBeneath(prefix, base, false, path.mid(prefix.size()), made, why);
    QString running = elements.front();  // the root or first relative element: never tested
    const SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, 0};
    for (std::int32_t i = 1; i <= last; ++i) {
        running += u'/' + elements[i];
        if (guarded && running.size() >= base.size()) {
            // The guarded folder is made only when it is a level of its own, not the untested
            // first element.
            return MakeBeneath(prefix, base, running.size() == base.size(), path.mid(prefix.size()), made,
                               why);
        }
        if (FolderExists(running)) continue;
        if (!CreateDirectoryA(LocalBytes(running).constData(), &attributes))
            return Failed(why, CreateFailure(running));
        if (made) made->append(running);
    }
    return true;
}

bool RemoveFolder(const QString& path, const QString& within) {
    const QString prefix = PrefixBelow(within);
    if (within.isEmpty() || !path.startsWith(prefix) || path.size() == prefix.size())
        return RemoveDirectoryA(LocalBytes(path).constData()) != 0;
    const cab::Fd folder(cab::openDestination(LocalBytesOf(prefix)));
    return folder.valid() && cab::removeFolderBeneath(folder.get(), LocalBytesOf(path.mid(prefix.size())));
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
