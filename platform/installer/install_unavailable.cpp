// The standard actions this machine cannot perform yet: an action with rows to act on in this run fails
// (1603, and the run rolls back) unless the package marks those rows' failure as one to ignore; an action
// that would undo what this machine never did skips its rows. Every row passed over is logged.
#include "platform/installer/install_run.h"

#include "platform/installer/msi_text.h"

#include <map>

namespace msi_service {
namespace {

// Which way of a component's change an action acts on.
enum class UnavailableWay {
    Installing,  // its rows act for components that install: they cannot be done, the action fails
    Removing,    // its rows undo what an install did: this machine never did it, the rows are skipped
    Optional,    // its rows only make programs load faster: skipped whichever way
};

// How a row leads to its component: a Component_ column, or a File_ column through the File table.
enum class UnavailableLink { Component, File };

struct UnavailableTable {
    const char* table;
    const char* keyColumn;
    const char* linkColumn;
    UnavailableLink link;
};

struct UnavailableEntry {
    UnavailableWay way;
    std::vector<UnavailableTable> tables;
};

const std::map<std::wstring, UnavailableEntry>& UnavailableEntries()
{
    using W = UnavailableWay;
    using L = UnavailableLink;
    static const std::map<std::wstring, UnavailableEntry> entries = {
        {L"SelfRegModules", {W::Installing, {{"SelfReg", "File_", "File_", L::File}}}},
        {L"SelfUnregModules", {W::Removing, {{"SelfReg", "File_", "File_", L::File}}}},
        {L"RegisterComPlus", {W::Installing, {{"Complus", "Component_", "Component_", L::Component}}}},
        {L"UnregisterComPlus", {W::Removing, {{"Complus", "Component_", "Component_", L::Component}}}},
        {L"PatchFiles", {W::Installing, {{"Patch", "File_", "File_", L::File}}}},
        {L"MsiPublishAssemblies", {W::Installing, {{"MsiAssembly", "Component_", "Component_", L::Component}}}},
        {L"MsiUnpublishAssemblies", {W::Removing, {{"MsiAssembly", "Component_", "Component_", L::Component}}}},
        {L"BindImage", {W::Optional, {{"BindImage", "File_", "File_", L::File}}}},
        // Catalogs of protected system files: Windows' file protection has no place on this machine.
        {L"InstallSFPCatalogFile", {W::Optional, {{"SFPCatalog", "SFPCatalog", "SFPCatalog", L::Component}}}},
    };
    return entries;
}

std::string QuotedColumn(const char* name)
{
    return std::string("`") + name + "`";
}

// A file's component and whether its failures may be ignored: a file the package does not mark vital.
struct UnavailableFileOwner {
    SessionComponent* component = nullptr;
    bool ignorable = false;
};

UnavailableFileOwner FileOwner(SessionObject& session, const std::wstring& file)
{
    constexpr int kVital = 0x200;
    UnavailableFileOwner owner;
    auto rows = session.Rows("File", "SELECT `Component_`, `Attributes` FROM `File` WHERE `File`=?", {RecordField::Str(file)});
    if (rows.empty())
        return owner;
    owner.component = session.FindComponent(rows[0][1].AsText());
    int attributes = rows[0][2].kind == RecordField::Kind::Null ? 0 : rows[0][2].AsInteger();
    owner.ignorable = (attributes & kVital) == 0;
    return owner;
}

} // namespace

bool IsUnavailableAction(const std::wstring& action)
{
    return UnavailableEntries().count(action) != 0;
}

UINT UnavailableAction(SessionObject& session, const std::wstring& action)
{
    auto found = UnavailableEntries().find(action);
    if (found == UnavailableEntries().end())
        return ERROR_FUNCTION_NOT_CALLED;
    const UnavailableEntry& entry = found->second;
    for (const auto& table : entry.tables) {
        std::string sql = "SELECT " + QuotedColumn(table.keyColumn) + ", " + QuotedColumn(table.linkColumn) + " FROM " +
                          QuotedColumn(table.table);
        for (auto& row : session.Rows(table.table, sql)) {
            std::wstring key = row[1].AsText();
            SessionComponent* component = nullptr;
            bool ignorable = entry.way == UnavailableWay::Optional;
            if (table.link == UnavailableLink::File) {
                UnavailableFileOwner owner = FileOwner(session, row[2].AsText());
                component = owner.component;
                ignorable = ignorable || owner.ignorable;
            } else if (entry.way != UnavailableWay::Optional) {
                component = session.FindComponent(row[2].AsText());
            }
            bool acts = component == nullptr ? entry.way == UnavailableWay::Optional
                                             : entry.way == UnavailableWay::Removing ? ComponentRemoving(session, *component)
                                                                                     : ComponentInstalling(session, *component);
            if (!acts)
                continue;
            std::wstring rowName = FromUtf8(table.table) + L" row " + key;
            if (entry.way == UnavailableWay::Removing) {
                WriteInstallerLog(INSTALLMESSAGE_INFO, L"Action " + action + L" skipped " + rowName + L": this machine never performed it.");
            } else if (ignorable) {
                WriteInstallerLog(INSTALLMESSAGE_INFO, L"Action " + action + L" skipped " + rowName +
                                                           L": it cannot be performed on this machine and the package lets it fail.");
            } else {
                session.install->failure = L"Action " + action + L" cannot be performed on this machine: " + rowName + L".";
                WriteInstallerLog(INSTALLMESSAGE_INFO, session.install->failure);
                return ERROR_INSTALL_FAILURE;
            }
        }
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
