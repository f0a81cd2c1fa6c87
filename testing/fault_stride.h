#pragma once

// Tests that try a fault at every point of a run (every journal record, every write) take each point in the
// plain build; the sanitizer build runs several times slower, so it takes every k-th point and still crosses
// every kind of step.
namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

constexpr long FaultStride(long plain, long sanitized)
{
    return kSanitizerBuild ? sanitized : plain;
}

} // namespace testing_support
