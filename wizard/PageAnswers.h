// What the pages read from the answer file of an unattended run and write to the answer file a generating run
// makes; the program hands its answer files to the pages here, and without one the pages read nothing.
#pragma once

#include <set>
#include <string>

class CPageAnswers {
public:
    virtual ~CPageAnswers() = default;
    virtual void ClearSection(const wchar_t* section);
    virtual void WriteValue(const wchar_t* section, const wchar_t* key, const wchar_t* value);
    // A page the run leaves out from now on.
    virtual void DisableDialog(int page) { disabled_.insert(page); }
    virtual bool IsDialogDisabled(int page) const { return disabled_.count(page) != 0; }
    // [UserInfo] of the answer file the run was given.
    virtual std::wstring GetUserName() const { return userName; }
    virtual std::wstring GetCompanyName() const { return companyName; }

    // The generated file (written through the profile functions); empty while the run generates none.
    std::wstring outputPath;
    std::wstring userName;
    std::wstring companyName;
    // [PhoneHome] Visible and DefaultState of the answer file the run was given; empty when absent.
    std::wstring phoneHomeVisible;
    std::wstring phoneHomeDefaultState;

private:
    std::set<int> disabled_;
};

// The process's answers; null until the program sets them.
CPageAnswers* GetPageAnswers();
void SetPageAnswers(CPageAnswers* answers);
