/*
 * Fetches strings through PageString; the second overload passes the loaded text to
 * win32::FormatInserts to fill the placeholders.
 */
#include "wizard/DialogStrings.h"

#include "platform/win32/format_message.h"
#include "platform/win32/pe_resources.h"
#include "wizard/PageServices.h"

std::wstring LoadDialogString(UINT id)
{
    return PageString(id);
}

std::wstring LoadDialogString(UINT id, const std::vector<std::wstring>& inserts)
{
    return win32::FormatInserts(LoadDialogString(id), inserts);
}
