// SPDX-License-Identifier: MIT
#include "platform/components/Automation.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/components/MakeCab.h"
#include "platform/system/RaisedError.h"

namespace brixamo {
namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ProgIDs name objects whatever their case, so the keys are folded to lower case.
std::string keyOf(std::string_view progId) {
    std::string key(progId);
    std::transform(key.begin(), key.end(), key.begin(), lowerAscii);
    return key;
}

struct Registry {
    // The built-in object is registered here, where the registry is first used, and not by a static
    // object of its own file: that one could run too late, or be dropped by the linker altogether.
    Registry() {
        factories.emplace(keyOf(kMakeCabProgId), [] { return CreateMakeCab(); });
    }

    std::mutex mutex;
    std::map<std::string, ObjectFactory, std::less<>> factories;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

ObjectRef CreateObject(std::string_view progId) {
    ObjectFactory factory;
    {
        Registry& r = registry();
        const std::lock_guard lock(r.mutex);
        const auto it = r.factories.find(keyOf(progId));
        if (it != r.factories.end()) factory = it->second;
    }
    std::unique_ptr<AutomationObject> object = factory ? factory() : nullptr;
    if (!object) throw RaisedError(kErrCannotCreateObject, "Can't create the object " + std::string(progId));
    return ObjectRef(std::move(object));
}

ObjectFactory RegisterObjectFactory(std::string_view progId, ObjectFactory factory) {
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
