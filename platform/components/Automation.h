// SPDX-License-Identifier: MIT
#pragma once
// Late-bound objects: created by ProgID from a registry of factories and called by method name with
// a list of variant arguments, so callers see exactly what a script host would see.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <memory>

namespace brixamo {

// Numbers of the errors the late-binding layer itself raises; each object documents its own.
inline constexpr std::int32_t kErrCannotCreateObject = 429;  // no factory registered for the ProgID
inline constexpr std::int32_t kErrUnknownMethod = 438;       // the object has no method of that name
inline constexpr std::int32_t kErrBadArguments = 450;        // wrong number or kind of arguments

class AutomationObject {
  public:
    virtual ~AutomationObject() = default;
    // Calls the named method. Raises RaisedError when the method fails, is unknown, or the
    // arguments do not fit it.
    virtual QVariant Invoke(const QString& method, const QVariantList& args) = 0;
};

// Dropping the last reference releases the object.
using ObjectRef = std::shared_ptr<AutomationObject>;
using ObjectFactory = std::function<std::unique_ptr<AutomationObject>()>;

// Creates the object registered under progId. Raises RaisedError when nothing is registered.
ObjectRef CreateObject(const QString& progId);

// Registers (or, with an empty factory, removes) the factory for progId, returning the one it
// replaces. The built-in "MakeCab.MakeCab.1" is registered from the start.
ObjectFactory RegisterObjectFactory(const QString& progId, ObjectFactory factory);

}  // namespace brixamo
