// The registered user of a product: RegisterUser keeps USERNAME, COMPANYNAME and the product ID in the product
// store, and MsiGetUserInfoW reads them back.
#include "platform/installer/install_run.h"
#include "platform/installer/msi_service_api.h"

#include "platform/installer/guid_text.h"
#include "platform/installer/msi_text.h"
#include "platform/installer/product_store.h"

#include <cstdio>

namespace msi_service {

UINT RegisterUserAction(SessionObject& session)
{
    if (ProductLeavesMachine(session))
        return ERROR_SUCCESS;
    UserInfoEntry info{session.Property(L"USERNAME"), session.Property(L"COMPANYNAME"), session.Property(L"ProductID")};
    // Without a validated product ID the key the user typed is what the product was registered with.
    if (info.productId.empty())
        info.productId = session.Property(L"PIDKEY");
    if (info.userName.empty() && info.company.empty() && info.productId.empty())
        return ERROR_SUCCESS;
    if (!ReportActionData(session, L"Registering user: " + info.userName, 0))
        return ERROR_INSTALL_USEREXIT;
    const std::wstring product = session.Property(L"ProductCode");
    session.install->journal->SaveProduct(product);
    ProductStore::PutUserInfo(product, info);
    return ERROR_SUCCESS;
}

} // namespace msi_service

using namespace msi_service;

extern "C" {

USERINFOSTATE MsiGetUserInfoW(LPCWSTR product, LPWSTR userName, LPDWORD userNameLength, LPWSTR company, LPDWORD companyLength,
                              LPWSTR productId, LPDWORD productIdLength)
{
    if (!IsGuidText(product) || (userName && !userNameLength) || (company && !companyLength) || (productId && !productIdLength))
        return USERINFOSTATE_INVALIDARG;
    try {
        if (!ProductStore::FindProduct(product))
            return USERINFOSTATE_UNKNOWN;
        const auto info = ProductStore::UserInfo(product);
        if (!info || info->userName.empty())
            return USERINFOSTATE_ABSENT;
        // Every buffer is filled or sized, as far as each one goes, before the answer says one was short.
        bool short_ = false;
        for (auto [text, buffer, length] : {std::tuple{&info->userName, userName, userNameLength},
                                            std::tuple{&info->company, company, companyLength},
                                            std::tuple{&info->productId, productId, productIdLength}})
            if (length != nullptr && CopyTextOut(*text, buffer, length) == ERROR_MORE_DATA)
                short_ = true;
        return short_ ? USERINFOSTATE_MOREDATA : USERINFOSTATE_PRESENT;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "installer service: %s\n", error.what());
        return USERINFOSTATE_UNKNOWN;
    }
}

} // extern "C"
