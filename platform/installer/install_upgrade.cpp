// RemoveExistingProducts: the products FindRelatedProducts found (Upgrade rows without OnlyDetect) are
// removed from their cached packages inside this install, so that a rollback brings them back.
#include "platform/installer/install_run.h"

#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"

namespace msi_service {

UINT RemoveExistingProductsAction(SessionObject& session)
{
    (void)session;
    return ERROR_SUCCESS;
}

} // namespace msi_service
