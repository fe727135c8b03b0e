// SPDX-License-Identifier: MIT
#pragma once
// Late-bound objects: created by ProgID from a registry of factories and called by method name with
// a list of variant arguments, so callers see exactly what a script host would see.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brixamo {

// Numbers of the errors the late-binding layer itself raises; each object documents its own.
inline constexpr std::int32_t kErrCannotCreateObject = 429;  // no factory registered for the ProgID
inline constexpr std::int32_t kErrUnknownMethod = 438;       // the object has no method of that name
inline constexpr std::int32_t kErrBadArguments = 450;        // wrong number or kind of arguments

// One argument or result of a late-bound call: nothing, text (UTF-8 bytes), a whole number or a
// truth value. An object checks each argument's kind itself, as a script host leaves it to.
using Variant = std::variant<std::monostate, std::string, std::int32_t, bool>;
using VariantList = std::vector<Variant>;

class AutomationObject {
  public:
    virtual ~AutomationObject() = default;
    // Calls the named method (any case). Raises RaisedError when the method fails, is unknown, or
    // the arguments do not fit it.
    virtual Variant Invoke(std::string_view method, const VariantList& args) = 0;
};

// Dropping the last reference releases the object.
using ObjectRef = std::shared_ptr<AutomationObject>;
using ObjectFactory = std::function<std::unique_ptr<AutomationObject>()>;

// Whether a and b name the same method or ProgID: letters compare whatever their case.
bool SameName(std::string_view a, std::string_view b);

// Creates the object registered under progId. Raises RaisedError when nothing is registered.
ObjectRef CreateObject(std::string_view progId);

// Registers (or, with an empty factory, removes) the factory for progId, returning the one it
// replaces. The built-in "MakeCab.MakeCab.1" is registered from the start.
ObjectFactory RegisterObjectFactory(std::string_view progId, ObjectFactory factory);

}  // namespace brixamo
