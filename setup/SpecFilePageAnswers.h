// The pages' door to the run's answer files: what the answer file given on the command line says, and the
// answer file a generating run writes, both kept by the program's spec-file processor.
#pragma once

#include "setup/SpecFileProcessor.h"
#include "wizard/PageAnswers.h"

class SpecFilePageAnswers : public CPageAnswers {
public:
    explicit SpecFilePageAnswers(CSpecFileProcessor& specFile) : specFile_(specFile) {}

    // Only a generating run has a file to write to.
    void ClearSection(const wchar_t* section) override
    {
        if (!specFile_.GetOutputPath().IsEmpty()) specFile_.ClearSection(section);
    }
    void WriteValue(const wchar_t* section, const wchar_t* key, const wchar_t* value) override
    {
        if (!specFile_.GetOutputPath().IsEmpty()) specFile_.WriteValue(section, key, value);
    }
    // A page the answer file disables, or one a page left out while the user went through the wizard.
    bool IsDialogDisabled(int page) const override
    {
        return CPageAnswers::IsDialogDisabled(page) || specFile_.IsDialogDisabled(page);
    }
    std::wstring GetUserName() const override { return specFile_.GetUserName(); }
    std::wstring GetCompanyName() const override { return specFile_.GetCompanyName(); }

private:
    CSpecFileProcessor& specFile_;
};
