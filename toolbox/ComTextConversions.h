// Texts into BSTRs and VARIANTs and back, for the notification client's COM-style calls; narrow texts are
// converted in one process-wide code page that the notification client sets.
#pragma once

#include "platform/win32/oleaut.h"
#include "platform/win32/windows_types.h"

#include <string>

namespace KovoToolbox {

// The code page of the narrow conversions; CP_THREAD_ACP (3) until set.
void SetPhoneHomeCodePage(UINT codePage);
UINT GetPhoneHomeCodePage();

// The wide forms raise error -12 through the logging channel when a BSTR cannot be made; they return 0.
int WideToBstr(const wchar_t* text, BSTR* out);
int WideStringToBstr(const std::wstring& text, BSTR* out);

// The narrow forms never raise: a failure frees out, leaves it null and returns the report's error code.
// A negative length measures the text to its terminator.
int NarrowToBstr(const char* text, BSTR* out, int length);
int NarrowToBstr(const char* text, BSTR* out);
int NarrowStringToBstr(const std::string& text, BSTR* out);

// A null out is left alone (0). On success out holds a VT_BSTR it owns.
int WideToVariant(const wchar_t* text, VARIANT* out);
int WideStringToVariant(const std::wstring& text, VARIANT* out);
// previous when it is not 0 (out untouched), so that a caller fills several VARIANTs up to the first failure.
int ChainWideStringToVariant(int previous, const std::wstring& text, VARIANT* out);

int InitVariant(VARIANT* value);
// The text of a VT_BSTR up to its first terminator; every other value, a null BSTR included, gives "".
int VariantToWideString(const VARIANT& value, std::wstring& out);

}  // namespace KovoToolbox
