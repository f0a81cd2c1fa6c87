// The installer's condition language: properties, environment values, component and feature states,
// integer and string comparisons (with case-insensitive and substring forms), logical operators.
#pragma once

#include "platform/installer/msi_defs.h"

#include <functional>
#include <optional>
#include <string>

namespace msi_service {

// What a condition can ask of the session it is evaluated in.
struct ConditionContext {
    std::function<std::wstring(const std::wstring& name)> property;     // "" when unset
    std::function<std::wstring(const std::wstring& name)> environment;  // "" when unset
    // Installed and action states of components and features; nullopt for an unknown name.
    std::function<std::optional<int>(wchar_t prefix, const std::wstring& name)> state;
};

// TRUE/FALSE, NONE for an empty (or blank) condition, ERROR for text that does not parse.
MSICONDITION EvaluateCondition(std::wstring_view condition, const ConditionContext& context);

} // namespace msi_service
