// What the table fuzzing harnesses share: the rows of a mutated input inserted into a fresh copy of a real
// package, each row in the table its first field names.
#pragma once

#include "bench/fuzz/mutation_loop.h"
#include "msi/MsiDatabase.h"
#include "msi/MsiInstallerError.h"
#include "msi/MsiRecord.h"
#include "platform/win32/host_path.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kovo_fuzz {

// A table a row may go to: the row's other fields fill its columns in order.
struct FuzzTable {
    const wchar_t* selector;          // the row's first field
    const wchar_t* insert;            // an INSERT with one ? a column
    int columns;
    std::vector<int> integerColumns;  // 1-based; their fields are read as numbers
};

// <dir>/fuzz.msi copied to <dir>/work.msi with each row of the input inserted where its first field says; missing
// fields are empty, and `expand` may stand a field for another. A row the database refuses is simply not there.
inline void InsertFuzzRows(const std::filesystem::path& dir, const Bytes& input, const std::vector<FuzzTable>& tables,
                           const std::function<std::wstring(const std::wstring&)>& expand = {})
{
    std::filesystem::copy_file(dir / "fuzz.msi", dir / "work.msi", std::filesystem::copy_options::overwrite_existing);
    MsiSmartPtr<MsiDatabase> database =
        MsiDatabase::Open(win32::FromHostPath(dir / "work.msi").c_str(), MSIDBOPEN_TRANSACT);
    for (const auto& row : SplitTabRows(input)) {
        for (const FuzzTable& table : tables) {
            if (row[0] != table.selector)
                continue;
            MsiSmartPtr<MsiRecord> values = MsiRecord::Create(static_cast<UINT>(table.columns));
            for (int column = 1; column <= table.columns; ++column) {
                std::wstring field = column < static_cast<int>(row.size()) ? row[column] : L"";
                if (expand)
                    field = expand(field);
                bool integer = false;
                for (int number : table.integerColumns)
                    integer = integer || number == column;
                if (integer)
                    values->SetInteger(static_cast<UINT>(column), static_cast<int>(std::wcstol(field.c_str(), nullptr, 0)));
                else
                    values->SetString(static_cast<UINT>(column), field.c_str());
            }
            try {
                database->ExecuteQuery(table.insert, values);
            } catch (const MsiInstallerError&) {
            }
        }
    }
    database->Commit();
}

}  // namespace kovo_fuzz
