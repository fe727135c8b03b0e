// SPDX-License-Identifier: MIT
#include "platform/components/Automation.h"

#include <map>
#include <mutex>

#include "platform/components/MakeCab.h"
#include "platform/system/RaisedError.h"

namespace brixamo {
namespace {

// ProgIDs name objects whatever their case, so the keys are folded to lower case.
QString keyOf(const QString& progId) {
    return progId.toLower();
}

struct Registry {
    // The built-in object is registered here, where the registry is first used, and not by a static
    // object of its own file: that one could run too late, or be dropped by the linker altogether.
    Registry() {
        factories.emplace(keyOf(kMakeCabProgId), [] { return CreateMakeCab(); });
    }

    std::mutex mutex;
    std::map<QString, ObjectFactory> factories;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

ObjectRef CreateObject(const QString& progId) {
    ObjectFactory factory;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        const auto it = r.factories.find(keyOf(progId));
        if (it != r.factories.end()) factory = it->second;
    }
    std::unique_ptr<AutomationObject> object = factory ? factory() : nullptr;
    if (!object) {
        throw RaisedError(kErrCannotCreateObject, QStringLiteral("Can't create the object %1").arg(progId));
    }
    return ObjectRef(std::move(object));
}

ObjectFactory RegisterObjectFactory(const QString& progId, ObjectFactory factory) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    ObjectFactory previous;
    const auto it = r.factories.find(keyOf(progId));
    if (it != r.factories.end()) {
        previous = std::move(it->second);
        r.factories.erase(it);
    }
    if (factory) r.factories.emplace(keyOf(progId), std::move(factory));
    return previous;
}

}  // namespace brixamo
