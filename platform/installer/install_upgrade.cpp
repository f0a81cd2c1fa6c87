// RemoveExistingProducts: the products FindRelatedProducts found (Upgrade rows without OnlyDetect) are
// removed from their cached packages inside this install, so that a rollback brings them back.
#include "platform/installer/install_run.h"

#include "platform/installer/install_command_line.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"
#include "platform/win32/host_path.h"

#include <set>

namespace msi_service {
namespace {

constexpr int kUpgradeOnlyDetect = 0x2;

} // namespace

UINT RemoveExistingProductsAction(SessionObject& session)
{
    std::set<std::wstring> removed;
    std::wstring ownCode = session.Property(L"ProductCode");
    for (auto& row : session.Rows("Upgrade", "SELECT `Attributes`, `ActionProperty` FROM `Upgrade`")) {
        int attributes = row[1].kind == RecordField::Kind::Null ? 0 : row[1].AsInteger();
        if (attributes & kUpgradeOnlyDetect)
            continue;
        for (const auto& code : SplitPropertyList(session.Property(row[2].AsText()))) {
            if (win32::SameNameNoCase(code, ownCode) || !removed.insert(win32::FoldName(code)).second)
                continue;
            auto product = ProductStore::FindProduct(code);
            if (!product)
                continue;
            if (!ReportActionData(session, L"Product: " + product->name, 0))
                return ERROR_INSTALL_USEREXIT;
            // The removal runs in this thread on a session of its own; this session waits unlocked.
            session.mutex.unlock();
            UINT answer = RunPackageInstall(product->localPackage, {{L"REMOVE", L"ALL"}, {L"UPGRADINGPRODUCTCODE", ownCode}},
                                            session.install.get());
            session.mutex.lock();
            if (answer != ERROR_SUCCESS) {
                session.install->failure = L"Removing " + product->name + L" failed with " + std::to_wstring(answer);
                return session.install->cancelled ? ERROR_INSTALL_USEREXIT : ERROR_INSTALL_FAILURE;
            }
        }
    }
    return ERROR_SUCCESS;
}

} // namespace msi_service
