// The process-wide, read-only list of custom-execute entries under
// HKLM\Software\Quorvant\Common\Installer\KUCustomExecute, read on first use.
#pragma once

#include "msi/QVProcessWideList.h"
#include "msi/QVCustomExecuteInfo.h"

#include <vector>

class QVCustomExecuteList : public QVProcessWideList<QVCustomExecuteList> {
public:
    ~QVCustomExecuteList() = default;
    QVCustomExecuteList(const QVCustomExecuteList&) = delete;
    QVCustomExecuteList& operator=(const QVCustomExecuteList&) = delete;

    int GetCount() const { return static_cast<int>(entries_.size()); }
    // 0-based; std::out_of_range "Invalid index" beyond the count.
    const QVCustomExecuteInfo& GetAt(int index) const;

    static const wchar_t* KeyPath();

private:
    friend class QVProcessWideList<QVCustomExecuteList>;
    QVCustomExecuteList();
    std::vector<QVCustomExecuteInfo> entries_;
};
