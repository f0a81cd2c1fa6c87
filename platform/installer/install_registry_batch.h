// The registry writes of one action in one store transaction, with the journal's records of them.
#pragma once

#include "platform/installer/install_journal.h"
#include "platform/win32/registry_store.h"

namespace msi_service {

// The registry writes of one action in one store transaction: a transaction per value costs more than the value.
// Nothing of the batch lasts before it commits, so the journal's records of its changes are written in one go just
// before that: a kill inside the batch leaves neither the changes nor their records.
class RegistryActionBatch {
public:
    explicit RegistryActionBatch(InstallJournal& journal)
        : journal_(journal), open_(win32::RegistryStore::Current().BeginBatch() == ERROR_SUCCESS)
    {
        if (open_)
            journal_.HoldRecords();
    }
    ~RegistryActionBatch() { Finish(); }
    // False when the batch's writes could not be kept.
    bool Finish()
    {
        if (!open_)
            return true;
        open_ = false;
        const bool recorded = journal_.WriteHeldRecords();
        return win32::RegistryStore::Current().EndBatch(recorded) == ERROR_SUCCESS && recorded;
    }

private:
    InstallJournal& journal_;
    bool open_;
};

} // namespace msi_service
