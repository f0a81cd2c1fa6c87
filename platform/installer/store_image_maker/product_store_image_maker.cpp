// Writes the installer store's image (the source file named by its argument) from the store's own build.
#include "platform/installer/product_store.h"
#include "platform/win32/store_image.h"
#include "platform/win32/store_image_maker/store_image_source.h"

// This program makes the image: the store it builds must not come from one.
const win32::StoreImage msi_service::kProductStoreImage{};

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    return win32::WriteStoreImageSource(msi_service::BuildProductStore, "platform/installer/product_store.h",
                                        "msi_service::kProductStoreImage", argv[1]);
}
