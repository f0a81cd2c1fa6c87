// One custom-execute entry: HKLM\Software\Quorvant\Common\Installer\KUCustomExecute\<entry>, a named command line
// with its condition, type and attributes, tied to a product. Read only.
#pragma once

#include "platform/win32/registry.h"
#include "platform/win32/windows_types.h"

#include <string>

class QVCustomExecuteInfo {
public:
    // Reads the open key of one entry; a value that is missing keeps its default.
    explicit QVCustomExecuteInfo(HKEY key);
    QVCustomExecuteInfo(const QVCustomExecuteInfo& other) = default;
    QVCustomExecuteInfo& operator=(const QVCustomExecuteInfo& other) = default;

    DWORD GetAttributes() const { return attributes_; }
    const wchar_t* GetCmdLine() const { return cmdLine_.c_str(); }
    const wchar_t* GetCondition() const { return condition_.c_str(); }
    DWORD GetConditionEval() const { return conditionEval_; }
    DWORD GetCustomExecuteType() const { return customExecuteType_; }
    const wchar_t* GetName() const { return name_.c_str(); }
    const wchar_t* GetProductCode() const { return productCode_.c_str(); }
    const wchar_t* GetSpecialIdentifier() const { return specialIdentifier_.c_str(); }

private:
    DWORD attributes_ = 0;
    std::wstring cmdLine_;
    std::wstring condition_;
    DWORD conditionEval_ = 1;
    DWORD customExecuteType_ = 0;
    std::wstring name_;
    std::wstring productCode_;
    std::wstring specialIdentifier_;
};
