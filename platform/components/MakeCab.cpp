// SPDX-License-Identifier: MIT
#include "platform/components/MakeCab.h"

#include <new>
#include <utility>

#include "platform/cab/common/Paths.h"
#include "platform/components/FailureText.h"
#include "platform/system/LastError.h"
#include "platform/system/RaisedError.h"

namespace brixamo {
namespace {

bool isString(const Variant& v) {
    return std::holds_alternative<std::string>(v);
}
bool isBool(const Variant& v) {
    return std::holds_alternative<bool>(v);
}
const std::string& textOf(const Variant& v) {
    return std::get<std::string>(v);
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
[[noreturn]] void raise(std::int32_t number, const std::string& description) {
    SetLastError(static_cast<std::uint32_t>(number), description);
    throw RaisedError(number, description);
}

class MakeCab final : public AutomationObject {
  public:
    MakeCab(const cab::WriterLimits& limits, unsigned threads, cab::CompressorFactory makeCompressor)
        : writer_(limits, threads, std::move(makeCompressor)) {}

    Variant Invoke(std::string_view method, const VariantList& args) override {
        SetLastError(0);
        try {
            call(method, args);
        } catch (const std::bad_alloc&) {
            // Out of memory outside the writer (which says so itself): raised as the object's own error.
            writer_.abandon();
            raise(kMakeCabErrOutOfMemory, "Out of memory");
        }
        return {};
    }

  private:
    void call(std::string_view method, const VariantList& args) {
        if (SameName(method, "CreateCab")) {
            CreateCab(args);
        } else if (SameName(method, "AddFile")) {
            AddFile(args);
        } else if (SameName(method, "CloseCab")) {
            CloseCab(args);
        } else {
            raise(kErrUnknownMethod, "The cabinet compressor has no method " + std::string(method));
        }
    }

    void CreateCab(const VariantList& args) {
        if ((args.size() != 3 && args.size() != 4) || !isString(args[0]))
            raise(kErrBadArguments, "CreateCab takes a cabinet path followed by two or three false values");
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (!isBool(args[i]))
                raise(kErrBadArguments, "CreateCab takes false values after the cabinet path");
            if (std::get<bool>(args[i]))
                raise(kMakeCabErrUnsupported, "CreateCab supports no option; pass false");
        }
        const std::string& path = textOf(args[0]);
        if (path.empty()) raise(kErrBadArguments, "CreateCab needs the path of the cabinet");
        if (writer_.isOpen())
            raise(kMakeCabErrOutOfOrder, "A cabinet is already open; close it before creating " + path);
        check(writer_.create(path));
    }

    void AddFile(const VariantList& args) {
        if (args.size() != 2 || !isString(args[0]) || !isString(args[1]))
            raise(kErrBadArguments, "AddFile takes the file's path and its name in the cabinet");
        if (!writer_.isOpen())
            raise(kMakeCabErrOutOfOrder, "Can't add " + textOf(args[0]) + ": no cabinet is open");
        const std::string& name = textOf(args[1]);
        check(writer_.addFile(sourceOf(textOf(args[0]), name), name));
    }

    void CloseCab(const VariantList& args) {
        if (!args.empty()) raise(kErrBadArguments, "CloseCab takes no arguments");
        if (!writer_.isOpen()) raise(kMakeCabErrOutOfOrder, "No cabinet is open to close");
        check(writer_.close());
    }

    void check(cab::Error e) {
        if (e == cab::Error::None) return;
        const FailureCause cause = DescribeFailure(writer_.lastFailure());
        raise(static_cast<std::int32_t>(cause.code), cause.description);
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
