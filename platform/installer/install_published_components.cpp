// Published components of an install: the PublishComponent table's qualified components kept in the product
// store while their component is installed, and the queries that find a component by category and qualifier.
#include "platform/installer/install_run.h"
#include "platform/installer/msi_service_api.h"

#include "platform/installer/guid_text.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/win32/host_path.h"
#include "platform/win32/file_attributes.h"

#include <cstdio>

namespace msi_service {
namespace {

// Carries rows of the PublishComponent table into or out of the product store, and answers lookups
// by category GUID and qualifier. Both install actions go through ChangePublished, which takes the
// rows paired with their session component, filters on what the run does with that component, and
// calls the store. The exported queries work from the store alone, without a session, and turn a
// std::exception into ERROR_FUNCTION_FAILED. A qualifier is resolved to a file through the clients
// of its component code.
struct PublishedRow {
    QualifiedComponentEntry entry;
    SessionComponent* component = nullptr;
};

// Row columns count from 1 in the order of the SELECT, so row[3] is Component_ and row[1] the
// category. Rows whose component is unknown or has no component ID are dropped, because the entry
// needs that ID for the later search among the component's clients.
std::vector<PublishedRow> PublishedRows(SessionObject& session)
{
    std::vector<PublishedRow> rows;
    for (auto& row : session.Rows("PublishComponent",
                                  "SELECT `ComponentId`, `Qualifier`, `Component_`, `AppData`, `Feature_` FROM `PublishComponent`")) {
        PublishedRow published;
        published.component = session.FindComponent(row[3].AsText());
        if (!published.component || published.component->componentId.empty())
            continue;
        published.entry = {row[1].AsText(), row[2].AsText(), published.component->componentId, row[4].AsText(), row[5].AsText()};
        rows.push_back(std::move(published));
    }
    return rows;
}

// Runs one of the store's changes for each row that `applies`, the product kept aside in the journal first.
template <class Applies, class Change>
UINT ChangePublished(SessionObject& session, Applies applies, Change change)
{
    const std::wstring product = session.Property(L"ProductCode");
    for (const auto& row : PublishedRows(session)) {
        if (!applies(*row.component))
            continue;
        // Checked only for rows that apply, so a bad category on an untouched component does not
        // stop the run. Rows ahead of this one have already been changed in the store.
        if (!IsGuidText(row.entry.category.c_str())) {
            session.install->failure = L"PublishComponent row " + row.entry.category + L" names no GUID category.";
            WriteInstallerLog(INSTALLMESSAGE_INFO, session.install->failure);
            return ERROR_INSTALL_FAILURE;
        }
        if (!ReportActionData(session, L"Component ID: " + row.entry.category + L", Qualifier: " + row.entry.qualifier, 0))
            return ERROR_INSTALL_USEREXIT;
        // A cancel in the report above leaves this row untouched, and a run in which no row
        // applies never gets as far as the journal.
        session.install->journal->SaveProduct(product);
        change(product, row.entry);
    }
    return ERROR_SUCCESS;
}

} // namespace

UINT PublishComponentsAction(SessionObject& session)
{
    return ChangePublished(session, [&session](const SessionComponent& c) { return ComponentInstalling(session, c); },
                           [](const std::wstring& product, const QualifiedComponentEntry& entry) {
                               ProductStore::PutQualifiedComponent(product, entry);
                           });
}

UINT UnpublishComponentsAction(SessionObject& session)
{
    return ChangePublished(session, [&session](const SessionComponent& c) { return ComponentRemoving(session, c); },
                           [](const std::wstring& product, const QualifiedComponentEntry& entry) {
                               // Removal names the entry by product, category and qualifier; the
                               // row's component code, application data and feature play no part.
                               ProductStore::RemoveQualifiedComponent(product, entry.category, entry.qualifier);
                           });
}

} // namespace msi_service

using namespace msi_service;

namespace {

template <class F>
UINT PublishedQuery(F body)
{
    try {
        return body();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "installer service: %s\n", error.what());
        return ERROR_FUNCTION_FAILED;
    }
}

} // namespace

extern "C" {

UINT MsiEnumComponentQualifiersW(LPCWSTR category, DWORD index, LPWSTR qualifier, LPDWORD qualifierLength, LPWSTR appData,
                                 LPDWORD appDataLength)
{
    // Application data is optional, but a buffer without a length is refused, so the code below
    // can test appDataLength alone.
    if (!IsGuidText(category) || qualifier == nullptr || qualifierLength == nullptr || (appData != nullptr && appDataLength == nullptr))
        return ERROR_INVALID_PARAMETER;
    return PublishedQuery([&]() -> UINT {
        const auto entries = ProductStore::QualifiedComponentsOfCategory(category);
        if (entries.empty())
            return ERROR_UNKNOWN_COMPONENT;
        // With two entries, index 0 and 1 answer and 2 ends the enumeration; a category without
        // entries is an unknown component at any index.
        if (index >= entries.size())
            return ERROR_NO_MORE_ITEMS;
        const QualifiedComponentEntry& entry = entries[index].second;
        const UINT answer = CopyTextOut(entry.qualifier, qualifier, qualifierLength);
        // The data is copied even when the qualifier did not fit, so one call deals with both
        // buffers; the qualifier's error wins over the data's.
        if (appDataLength != nullptr) {
            const UINT data = CopyTextOut(entry.appData, appData, appDataLength);
            return answer == ERROR_SUCCESS ? data : answer;
        }
        return answer;
    });
}

UINT MsiProvideQualifiedComponentW(LPCWSTR category, LPCWSTR qualifier, DWORD installMode, LPWSTR path, LPDWORD pathLength)
{
    // The mode constants are zero or negative, so the DWORD is compared as signed: 0xFFFFFFFE
    // becomes -2, INSTALLMODE_NODETECTION, and passes, while 1 lies above INSTALLMODE_DEFAULT and
    // is refused.
    const int mode = static_cast<int>(installMode);
    if (!IsGuidText(category) || qualifier == nullptr || (path != nullptr && pathLength == nullptr) ||
        mode < INSTALLMODE_NOSOURCERESOLUTION || mode > INSTALLMODE_DEFAULT)
        return ERROR_INVALID_PARAMETER;
    return PublishedQuery([&]() -> UINT {
        const auto entries = ProductStore::QualifiedComponentsOfCategory(category);
        if (entries.empty())
            return ERROR_UNKNOWN_COMPONENT;
        // The first entry with the qualifier decides the answer. Its component may have several
        // clients, so the inner loop looks for the one that is the publishing product.
        for (const auto& [product, entry] : entries) {
            if (entry.qualifier != qualifier)
                continue;
            for (const auto& [client, component] : ProductStore::ComponentClients(entry.componentCode)) {
                if (!win32::SameNameNoCase(client, product))
                    continue;
                // Nothing is installed on demand: what is not on the machine is not found.
                const bool present = component.state == INSTALLSTATE_LOCAL &&
                                     (mode == INSTALLMODE_NODETECTION ||
                                      GetFileAttributesW(component.keyPath.c_str()) != INVALID_FILE_ATTRIBUTES);
                if (!present)
                    return ERROR_FILE_NOT_FOUND;
                // Without a length pointer, path is null too by the check at the top, so the call
                // only tests presence.
                return pathLength == nullptr ? ERROR_SUCCESS : CopyTextOut(component.keyPath, path, pathLength);
            }
            return ERROR_FILE_NOT_FOUND;
        }
        return ERROR_INDEX_ABSENT;
    });
}

} // extern "C"
