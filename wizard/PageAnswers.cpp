/*
 * Writes answers through the profile functions to the file that outputPath names and writes
 * nothing while it is empty; the process-wide pointer is only stored here, never deleted.
 */
#include "wizard/PageAnswers.h"

#include "platform/win32/profile.h"

namespace {
CPageAnswers* g_pageAnswers = nullptr;
}

void CPageAnswers::ClearSection(const wchar_t* section)
{
    if (!outputPath.empty()) WritePrivateProfileSectionW(section, L"\0", outputPath.c_str());
}

void CPageAnswers::WriteValue(const wchar_t* section, const wchar_t* key, const wchar_t* value)
{
    if (!outputPath.empty()) WritePrivateProfileStringW(section, key, value, outputPath.c_str());
}

CPageAnswers* GetPageAnswers() { return g_pageAnswers; }
void SetPageAnswers(CPageAnswers* answers) { g_pageAnswers = answers; }
