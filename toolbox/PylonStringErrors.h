// The errors of the copy-on-write strings: range errors, mismatched storage kinds and the
// storage's own out-of-memory error.
#pragma once

#include <new>
#include <stdexcept>

class PylonOutOfRange : public std::out_of_range {
public:
    PylonOutOfRange() : std::out_of_range("PylonString position index out of bounds.") {}
    PylonOutOfRange(const PylonOutOfRange&) = default;
};

class PylonMismatchedCOWs : public std::invalid_argument {
public:
    PylonMismatchedCOWs() : std::invalid_argument("Attempt to assign mismatched IPylonStringCOW derived objects.") {}
    PylonMismatchedCOWs(const PylonMismatchedCOWs&) = default;
};

// A failed allocation of the buffer storage; std::bad_alloc's own text cannot be chosen.
class PylonBadAlloc : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "String Memory Alloc Failed"; }
};
