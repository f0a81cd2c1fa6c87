// The result of every export of the maker's notification libraries, and the bound export that returns it:
// DynamicFunc<PhoneHomeStatus> calls the export it binds with the caller's arguments.
#pragma once

#include "toolbox/ComTextConversions.h"
#include "toolbox/DynamicLib.h"

#include <cstdint>
#include <string>

namespace KovoToolbox {

enum PhoneHomeStatus : int32_t {
    PhoneHomeSucceeded = 0,
    PhoneHomeRunning = 1,
    PhoneHomeServerUnreachable = 3,
    PhoneHomeServerError = 4,
    PhoneHomeUnspecifiedError = 5,
};

// What the opens hand out and every other export takes first.
typedef void* PhoneHomeHandle;

template <>
class DynamicFunc<PhoneHomeStatus> : public DynamicFuncBase {
public:
    DynamicFunc(DynamicLib& library, const char* name) : DynamicFuncBase(library, name) {}

    // Binds (a missing export raises error -12) and calls. The arguments must have the export's own types.
    template <typename... Args>
    PhoneHomeStatus operator()(Args... args)
    {
        constexpr size_t arity = sizeof...(Args);
        static_assert(arity >= 1 && arity <= 9 && arity != 8, "no export of the notification libraries has this arity");
        auto function = reinterpret_cast<PhoneHomeStatus (*)(Args...)>(GetFunction());
        // Null only while another report is under way: the call cannot be made, so it fails.
        if (!function)
            return PhoneHomeUnspecifiedError;
        return function(args...);
    }
};

// Calls an export whose last argument receives a text in a VARIANT: the text goes into `text` (empty unless the
// VARIANT holds a non-null BSTR), the VARIANT is cleared, and the export's status is returned unchanged.
template <typename... Args>
PhoneHomeStatus CallForText(DynamicFunc<PhoneHomeStatus>& function, std::wstring& text, Args... args)
{
    VARIANT value;
    InitVariant(&value);
    const PhoneHomeStatus status = function(args..., &value);
    VariantToWideString(value, text);
    VariantClear(&value);
    return status;
}

}  // namespace KovoToolbox
