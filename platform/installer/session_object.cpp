// Lookups on a session's state.
#include "platform/installer/session_object.h"

#include "platform/installer/msi_text.h"

namespace msi_service {

std::shared_ptr<SessionObject> LookupSession(MSIHANDLE handle)
{
    return LookupMsiHandleAs<SessionObject>(handle);
}

std::wstring SessionObject::Property(const std::wstring& name) const
{
    // A missing property reads as an empty text, so callers test for emptiness rather than for
    // presence.
    auto found = properties.find(name);
    return found == properties.end() ? std::wstring() : found->second;
}

void SessionObject::SetProperty(const std::wstring& name, const std::wstring& value)
{
    // An empty value removes the entry, which keeps the rule that a stored property is not empty.
    if (value.empty())
        properties.erase(name);
    else
        properties[name] = value;
}

SessionDirectory* SessionObject::FindDirectory(const std::wstring& key)
{
    // The pointer leads into the vector, so it must not be kept across a reload of the tables;
    // null means no such key.
    auto found = directoryIndex.find(key);
    return found == directoryIndex.end() ? nullptr : &directories[found->second];
}

SessionFeature* SessionObject::FindFeature(const std::wstring& key)
{
    auto found = featureIndex.find(key);
    return found == featureIndex.end() ? nullptr : &features[found->second];
}

SessionComponent* SessionObject::FindComponent(const std::wstring& key)
{
    auto found = componentIndex.find(key);
    return found == componentIndex.end() ? nullptr : &components[found->second];
}

std::wstring SessionObject::FolderPath(const std::wstring& folder)
{
    // A resolved directory comes before a property of the same name. Before costing the path is
    // still empty, and the property answers instead.
    if (SessionDirectory* directory = FindDirectory(folder); directory && !directory->targetPath.empty())
        return directory->targetPath;
    std::wstring value = Property(folder);
    // "C:\App" becomes "C:\App\", while an empty value stays empty so callers can tell that there
    // is no folder.
    if (!value.empty() && value.back() != L'\\')
        value += L'\\';
    return value;
}

std::vector<std::vector<RecordField>> SessionObject::Rows(const std::string& table, const std::string& sql,
                                                         const std::vector<RecordField>& parameters)
{
    std::vector<RecordField> fields;
    if (!parameters.empty()) {
        // Field 0 is a filler, because parameters are counted from 1 as in a record.
        fields.push_back(RecordField{});
        fields.insert(fields.end(), parameters.begin(), parameters.end());
    }
    std::vector<std::vector<RecordField>> rows;
    if (!database->TableExists(table))
        return rows;
    // A failed query is only logged; the caller gets whatever rows were gathered and no error
    // code.
    if (UINT answer = database->Select(sql, fields, {}, rows); answer != ERROR_SUCCESS)
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Query on table " + FromUtf8(table) + L" failed: " + std::to_wstring(answer));
    return rows;
}

void SessionObject::EachRow(const std::string& table, const std::vector<std::string>& columns,
                            const std::function<void(std::vector<RecordField>&)>& each)
{
    // An optional table that the package lacks counts as having no rows and is not logged.
    if (!database->TableExists(table))
        return;
    if (UINT answer = database->EachTableRow(table, columns, each); answer != ERROR_SUCCESS)
        WriteInstallerLog(INSTALLMESSAGE_INFO, L"Query on table " + FromUtf8(table) + L" failed: " + std::to_wstring(answer));
}

} // namespace msi_service
