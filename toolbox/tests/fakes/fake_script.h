// Scripted stand-in behaviour shared by the fake notification libraries: each export answers the next reply
// scripted for it (the last one repeats) and appends one line per call to a transcript.
//
// Script (file named by the library's script variable), one reply per line:
//   <Export> <status> [<result>]
// result: "text" (a BSTR), null (a null BSTR), empty (the VARIANT left untouched), i4:<n> (a number in the
// VARIANT) or <n> (written to the export's out number). Unscripted exports answer 0 with no result.
// Transcript (file named by FAKE_NUDGEL_TRANSCRIPT): "<tag> <Export>(<arguments>) -> <status>".
// Texts are allocated with the program's SysAllocString, whose address FAKE_BSTR_ALLOCATOR gives.
#pragma once

#include "platform/win32/oleaut.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace fake_script {

using Allocator = BSTR (*)(const wchar_t*);

struct Reply {
    int status = 0;
    enum Kind { None, Text, NullText, Number, OutNumber } kind = None;
    std::wstring text;
    long number = 0;
};

// The handle every open hands out.
void* Handle();

// The reply for this call of the export (from the script, read once per load).
Reply Next(const char* exportName);

// Argument renderings for the transcript.
std::string Quote(const wchar_t* text);
std::string Number(long value);
std::string HandleText(void* handle);
std::string OutPointer(const void* pointer);
std::string VariantState(const VARIANT* value);

// Appends the transcript line and returns the status.
int Record(const char* exportName, const std::string& arguments, const Reply& reply);

// Fills what the export gives back: the VARIANT (may be null) and the out number (may be null).
void Deliver(const Reply& reply, VARIANT* value, uint32_t* outNumber);

// Whole calls: read the reply, record the line, deliver the result.
std::string Join(std::initializer_list<std::string> parts);
int OpenCall(const char* name, const std::string& arguments, void** handle);
int HandleCall(const char* name, void* handle);
int StatusCall(const char* name, const std::string& arguments);
int TextCall(const char* name, const std::string& arguments, VARIANT* value);
int NumberCall(const char* name, const std::string& arguments, uint32_t* out);

}  // namespace fake_script
