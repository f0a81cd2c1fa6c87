// A message armed on entry to an operation and written to the debug log (format text) or the user log
// (string-table number) only when an exception leaves the operation.
#pragma once

#include "toolbox/KovoOutput.h"

#include <exception>
#include <tuple>
#include <type_traits>

namespace KovoToolbox {

// The stored call: the entry point's first argument and up to three optional arguments, kept by value.
class ErrorContextCall {
public:
    virtual ~ErrorContextCall() = default;
    virtual void Call() = 0;
};

template <typename T, typename... Optional>
class CallWithOptionalArgs : public ErrorContextCall {
    static_assert(sizeof...(Optional) <= 3, "an error context takes at most three optional arguments");

public:
    explicit CallWithOptionalArgs(T first, Optional... optional) : first_(first), optional_(optional...) {}

    void Call() override
    {
        std::apply([this](auto... optional) { Invoke(first_, optional...); }, optional_);
    }

private:
    template <typename... A>
    static void Invoke(const wchar_t* format, A... optional) { AddErrorMessageToDebugLog(format, optional...); }
    template <typename... A>
    static void Invoke(unsigned int messageId, A... optional) { AddErrorMessageToUserLog(messageId, optional...); }

    T first_;
    std::tuple<Optional...> optional_;
};

template <typename T>
using CallWithNoOptionalArgs = CallWithOptionalArgs<T>;
template <typename T, typename A1>
using CallWith1OptionalArg = CallWithOptionalArgs<T, A1>;
template <typename T, typename A1, typename A2>
using CallWith2OptionalArgs = CallWithOptionalArgs<T, A1, A2>;
template <typename T, typename A1, typename A2, typename A3>
using CallWith3OptionalArgs = CallWithOptionalArgs<T, A1, A2, A3>;

class ErrorContextMessage {
public:
    // A debug-log context: a printf format and its arguments.
    template <typename... Optional>
    explicit ErrorContextMessage(const wchar_t* format, Optional... optional)
        : call_(new CallWithOptionalArgs<const wchar_t*, Optional...>(format, optional...)),
          exceptionsAtEntry_(std::uncaught_exceptions()) {}

    // A user-log context: a string-table number and the texts of its numbered inserts.
    template <typename... Optional>
    explicit ErrorContextMessage(unsigned int messageId, Optional... optional)
        : call_(new CallWithOptionalArgs<unsigned int, Optional...>(messageId, optional...)),
          exceptionsAtEntry_(std::uncaught_exceptions()) {}

    ~ErrorContextMessage() { Release(); }
    ErrorContextMessage(const ErrorContextMessage&) = delete;
    ErrorContextMessage& operator=(const ErrorContextMessage&) = delete;

    // Writes the message when an exception is leaving the holder's scope; afterwards the holder is empty.
    // An operation that runs and ends normally inside another unwinding (a destructor's work) writes nothing.
    void Release() noexcept
    {
        ErrorContextCall* call = call_;
        call_ = nullptr;
        if (!call)
            return;
        if (std::uncaught_exceptions() > exceptionsAtEntry_) {
            try {
                call->Call();
            } catch (...) {
                // A failure to write the trail must not end the process while the first error unwinds.
            }
        }
        delete call;
    }

private:
    ErrorContextCall* call_;
    int exceptionsAtEntry_;
};

}  // namespace KovoToolbox
