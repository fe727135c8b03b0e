// SPDX-License-Identifier: MIT
#include "platform/components/MakeCab.h"

#include <QMetaType>
#include <new>
#include <utility>

#include "platform/cab/common/Paths.h"
#include "platform/components/FailureText.h"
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

// Where AddFile's file is read from. A path that is a root, "/" and then the name in the cabinet,
// as each file of a folder packed is given, is that tree's file: its folders below the root are
// entered without following a link. Any other path is opened as given.
cab::SourceFile sourceOf(std::string path, const std::string& name) {
    const std::size_t slash = cab::rootBefore(path, name);
    if (slash == std::string::npos) return {std::move(path), false};
    path.resize(slash == 0 ? 1 : slash);  // a tree at the root keeps its "/"
    return {std::move(path), true};
}

// The error also becomes the thread's last error, where a headless run finds its cause.
[[noreturn]] void raise(std::int32_t number, const QString& description) {
    SetLastError(static_cast<std::uint32_t>(number), description.toStdString());
    throw RaisedError(number, description);
}

class MakeCab final : public AutomationObject {
  public:
    MakeCab(const cab::WriterLimits& limits, unsigned threads, cab::CompressorFactory makeCompressor)
        : writer_(limits, threads, std::move(makeCompressor)) {}

    QVariant Invoke(const QString& method, const QVariantList& args) override {
        SetLastError(0);
        try {
            call(method, args);
        } catch (const std::bad_alloc&) {
            // Out of memory outside the writer (which says so itself): raised as the object's own error.
            writer_.abandon();
            raise(kMakeCabErrOutOfMemory, QStringLiteral("Out of memory"));
        }
        return {};
    }

  private:
    void call(const QString& method, const QVariantList& args) {
        if (method.compare(QLatin1String("CreateCab"), Qt::CaseInsensitive) == 0) {
            CreateCab(args);
        } else if (method.compare(QLatin1String("AddFile"), Qt::CaseInsensitive) == 0) {
            AddFile(args);
        } else if (method.compare(QLatin1String("CloseCab"), Qt::CaseInsensitive) == 0) {
            CloseCab(args);
        } else {
            raise(kErrUnknownMethod, QStringLiteral("The cabinet compressor has no method %1").arg(method));
        }
    }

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
        const std::string name = LocalBytesOf(args[1].toString());
        check(writer_.addFile(sourceOf(LocalBytesOf(args[0].toString()), name), name));
    }

    void CloseCab(const QVariantList& args) {
        if (!args.isEmpty()) raise(kErrBadArguments, QStringLiteral("CloseCab takes no arguments"));
        if (!writer_.isOpen()) raise(kMakeCabErrOutOfOrder, QStringLiteral("No cabinet is open to close"));
        check(writer_.close());
    }

    void check(cab::Error e) {
        if (e == cab::Error::None) return;
        const FailureCause cause = DescribeFailure(writer_.lastFailure());
        raise(static_cast<std::int32_t>(cause.code), FromLocalBytes(cause.description));
    }

    cab::Writer writer_;
};

}  // namespace

std::unique_ptr<AutomationObject> CreateMakeCab() {
    return CreateMakeCab(cab::WriterLimits{});
}

std::unique_ptr<AutomationObject> CreateMakeCab(const cab::WriterLimits& limits, unsigned threads,
                                                cab::CompressorFactory makeCompressor) {
    return std::make_unique<MakeCab>(limits, threads, std::move(makeCompressor));
}

}  // namespace brixamo
