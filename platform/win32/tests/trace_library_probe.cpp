// A fresh process that reports whether the symbol library is mapped before and after its first SymInitialize.
#include "platform/win32/imagehlp.h"
#include "platform/win32/module.h"

#include <cstdio>
#include <dlfcn.h>

namespace {

bool SymbolLibraryMapped()
{
    void* library = dlopen("libdw.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (library) dlclose(library);
    return library != nullptr;
}

}  // namespace

int main()
{
    const bool before = SymbolLibraryMapped();
    const BOOL started = SymInitialize(GetCurrentProcess(), nullptr, FALSE);
    const bool after = SymbolLibraryMapped();
    const BOOL cleaned = SymCleanup(GetCurrentProcess());
    std::printf("before %d, started %d, after %d, cleaned %d\n", before, started, after, cleaned);
    return 0;
}
