// SPDX-License-Identifier: MIT
#include "platform/components/MakeCab.h"

#include <QMetaType>
#include <cstring>
#include <utility>

#include "platform/cab/common/FileIo.h"
#include "platform/system/LastError.h"
#include "platform/system/LocalBytes.h"
#include "platform/system/RaisedError.h"

namespace brixamo {
namespace {

bool isString(const QVariant& v) {
    return v.typeId() == QMetaType::QString;
}
bool isFalse(const QVariant& v) {
    return v.typeId() == QMetaType::Bool && !v.toBool();
}

// The error also becomes the thread's last error, where a headless run finds its cause.
[[noreturn]] void raise(std::int32_t number, const QString& description) {
    SetLastError(static_cast<std::uint32_t>(number), description.toStdString());
    throw RaisedError(number, description);
}

std::int32_t numberOf(cab::Error e) {
    switch (e) {
        case cab::Error::NoRoom:
            return kMakeCabErrNoRoom;
        case cab::Error::Unsupported:
            return kMakeCabErrUnsupported;
        default:
            return kMakeCabErrFile;
    }
}

// ": " and the system's or the exception's words, when there are any.
std::string because(const cab::WriteFailure& f) {
    if (f.sysError != 0) return std::string(": ") + std::strerror(f.sysError);
    if (!f.detail.empty()) return ": " + f.detail;
    return {};
}

class MakeCab final : public AutomationObject {
  public:
    MakeCab(const cab::WriterLimits& limits, unsigned threads, cab::CompressorFactory makeCompressor)
        : writer_(limits, threads, std::move(makeCompressor)) {}

    QVariant Invoke(const QString& method, const QVariantList& args) override {
        SetLastError(0);
        if (method.compare(QLatin1String("CreateCab"), Qt::CaseInsensitive) == 0) {
            CreateCab(args);
        } else if (method.compare(QLatin1String("AddFile"), Qt::CaseInsensitive) == 0) {
            AddFile(args);
        } else if (method.compare(QLatin1String("CloseCab"), Qt::CaseInsensitive) == 0) {
            CloseCab(args);
        } else {
            raise(kErrUnknownMethod, QStringLiteral("The cabinet compressor has no method %1").arg(method));
        }
        return {};
    }

  private:
    void CreateCab(const QVariantList& args) {
        if ((args.size() != 3 && args.size() != 4) || !isString(args[0])) {
            raise(kErrBadArguments,
                  QStringLiteral("CreateCab takes a cabinet path followed by two or three false values"));
        }
        for (qsizetype i = 1; i < args.size(); ++i) {
            if (args[i].typeId() != QMetaType::Bool) {
                raise(kErrBadArguments,
                      QStringLiteral("CreateCab takes false values after the cabinet path"));
            }
            if (!isFalse(args[i])) {
                raise(kMakeCabErrUnsupported, QStringLiteral("CreateCab supports no option; pass false"));
            }
        }
        const QString path = args[0].toString();
        if (path.isEmpty())
            raise(kErrBadArguments, QStringLiteral("CreateCab needs the path of the cabinet"));
        if (writer_.isOpen()) {
            raise(kMakeCabErrOutOfOrder,
                  QStringLiteral("A cabinet is already open; close it before creating %1").arg(path));
        }
        check(writer_.create(LocalBytesOf(path)));
    }

    void AddFile(const QVariantList& args) {
        if (args.size() != 2 || !isString(args[0]) || !isString(args[1])) {
            raise(kErrBadArguments,
                  QStringLiteral("AddFile takes the file's path and its name in the cabinet"));
        }
        if (!writer_.isOpen()) {
            raise(kMakeCabErrOutOfOrder,
                  QStringLiteral("Can't add %1: no cabinet is open").arg(args[0].toString()));
        }
        check(writer_.addFile(LocalBytesOf(args[0].toString()), LocalBytesOf(args[1].toString())));
    }

    void CloseCab(const QVariantList& args) {
        if (!args.isEmpty()) raise(kErrBadArguments, QStringLiteral("CloseCab takes no arguments"));
        if (!writer_.isOpen()) raise(kMakeCabErrOutOfOrder, QStringLiteral("No cabinet is open to close"));
        check(writer_.close());
    }

    void check(cab::Error e) {
        if (e != cab::Error::None)
            raise(numberOf(e), FromLocalBytes(DescribeWriteFailure(writer_.lastFailure())));
    }

    cab::Writer writer_;
};

}  // namespace

std::string DescribeWriteFailure(const cab::WriteFailure& f) {
    using P = cab::WriteProblem;
    const std::string limit = std::to_string(f.limit);
    const std::string cabinet = cab::leafOf(f.name);  // as it lies beside the folder packed
    switch (f.problem) {
        case P::None:
            return {};
        case P::OutOfOrder:
            return "The call came out of order: a cabinet is already open, or none is";
        case P::TargetIsFolder:
            return "Can't create the cabinet " + f.name + ": it is a folder";
        case P::CreateFailed:
            return "Can't create the cabinet " + f.name + because(f);  // where it is may be the trouble
        case P::NameHasBackslash:
            return "Can't store " + f.name + ": a backslash separates folders in a cabinet; rename it";
        case P::NameUnstorable:
            return "The name \"" + f.name + "\" can't be stored in a cabinet";
        case P::NameTaken:
            return "Can't store " + f.name + ": another file is already stored under that name";
        case P::NameTooLong:
            return "Can't store " + f.name + ": the name is longer than " + limit +
                   " bytes, the most a cabinet can hold; rename the file or its folders shorter";
        case P::NameIsDrivePath:
            return "Can't store " + f.name + ": its first folder, " + f.name.substr(0, 2) +
                   ", would be read back as a drive; rename that folder";
        case P::NameTwin:
            return "Can't store " + f.name + ": it would be extracted onto " + f.detail +
                   ", stored already; rename one of the two";
        case P::TooManyFiles:
            return "A cabinet can't hold more than " + limit + " files";
        case P::TooManyFolders:
            return "A cabinet can't hold more than " + limit + " folders";
        case P::OpenFailed:
            return "Can't open " + f.name + because(f);
        case P::StatFailed:
        case P::ReadFailed:
            return "Can't read " + f.name + because(f);
        case P::NotRegularFile:
            return "Can't add " + f.name + ": it is not a regular file";
        case P::FileTooLarge:
            return "Can't add " + f.name + ": it is too large for a cabinet (more than " + limit + " bytes)";
        case P::CabinetTooLarge:
            return "Can't make " + cabinet + ": it would be larger than " + limit +
                   " bytes, the most a cabinet can hold";
        case P::FileShrank:
            return "Can't read " + f.name + ": the file became shorter while it was being read";
        case P::AddFailed:
            return "Can't add " + f.name + because(f);
        case P::CompressFailed:
            return "Can't compress the data for " + cabinet + because(f);
        case P::OutOfMemory:
            return "Can't compress the data for " + cabinet + ": out of memory";
        case P::WriteFailed:
            return "Can't write the cabinet " + cabinet + because(f);
    }
    return "The cabinet could not be written";
}

std::unique_ptr<AutomationObject> CreateMakeCab() {
    return CreateMakeCab(cab::WriterLimits{});
}

std::unique_ptr<AutomationObject> CreateMakeCab(const cab::WriterLimits& limits, unsigned threads,
                                                cab::CompressorFactory makeCompressor) {
    return std::make_unique<MakeCab>(limits, threads, std::move(makeCompressor));
}

}  // namespace brixamo
