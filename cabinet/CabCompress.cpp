// SPDX-License-Identifier: MIT
// Compression of one file into NAME.EX_, and of a folder's whole tree into FOLDER.CAB.
#include <exception>

#include "cabinet/CabOperation.h"
#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "platform/system/RaisedError.h"
#include "util/modApiSystem.h"
#include "util/modApiUtils.h"

namespace brixamo {

using namespace cabstate;

QString CabCompressedName(const QString& path) {
    const QString upper = cabop::UpperCasedName(path);
    const QString extension = PathExtension(upper);
    if (extension.isEmpty()) return upper + QStringLiteral("._");
    if (extension.endsWith(QLatin1Char('_'))) return QString();
    const qsizetype dot = upper.lastIndexOf(QLatin1Char('.'));
    return upper.left(dot + 1) + extension.left(2) + QLatin1Char('_');
}

CabResult CabCompressFile(const QString& filePath, const QString& cabinetPath) {
    try {
        QString cabinet = cabinetPath.isEmpty() ? CabCompressedName(filePath) : cabinetPath;
        if (cabinet.isEmpty())
            throw RaisedError(ErrAppMessage, QString::fromLatin1(cabop::kTrailingUnderscore));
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
        return cabop::Fail(error.description(),
                           cabop::Cause(ERROR_INVALID_NAME,
                                        PathFileName(filePath) +
                                            QStringLiteral(" ends in \"_\" as a compressed file's name does; "
                                                           "rename it to compress it")));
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

CabResult PackFolder(const QString& folderPath, const QString& cabinetPath) {
    CabCancel = false;
    const FileList files = ListFiles(folderPath, true, QStringLiteral("*"));
    if (files.isEmpty()) {
        const QString why =
            FolderExists(folderPath)
                ? QStringLiteral(" holds no file to pack; hidden and special files are left out")
                : QStringLiteral(" is not a folder");
        return cabop::Fail(cabop::kFolderEmpty, cabop::Cause(ERROR_FILE_NOT_FOUND, folderPath + why));
    }

    const QString cabinet =
        cabinetPath.isEmpty() ? cabop::UpperCasedName(folderPath) + QStringLiteral(".CAB") : cabinetPath;
    cabop::CreateCab(cabinet);
    const qsizetype cut = folderPath.size() + 1;
    const QString cabinetName = PathFileName(cabinet);
    const QString prefix = cabinetName + cabop::kIntoCabinet;
    for (const QString& file : files) {
        // A click already waiting counts before this file, not after it.
        CabTakePendingInput();
        if (CabCancel) {
            AbandonCabinet();
            return false;
        }
        if (CabEchoOn) CabEcho(file, prefix);
        cabop::AddFile(file, file.mid(cut));
    }
    if (CabEchoOn) CabEcho(cabinetName, QString::fromLatin1(cabop::kSaving));
    cabop::CloseCab();
    return true;
}

}  // namespace

CabResult CabCompressFolder(const QString& folderPath, const QString& cabinetPath) {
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
        return cabop::Fail(QString::fromLocal8Bit(error.what()));
    }
}

}  // namespace brixamo
