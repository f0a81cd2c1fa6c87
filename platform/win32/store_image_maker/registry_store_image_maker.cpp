// Writes the registry store's image (the source file named by its argument) from the store's own build.
#include "platform/win32/registry_store.h"
#include "platform/win32/store_image.h"
#include "platform/win32/store_image_maker/store_image_source.h"

// This program makes the image: the store it builds must not come from one.
const win32::StoreImage win32::kRegistryStoreImage{};

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    return win32::WriteStoreImageSource(win32::BuildRegistryStore, "platform/win32/registry_store.h",
                                        "win32::kRegistryStoreImage", argv[1]);
}
