// The binder behind the program's stubs of libmsi, libgsf, libgcab and the GLib libraries under them (made by
// cmake/first_use_stubs.sh): a function's first call loads its library and puts the function in the stub's slot,
// so that a run that calls none of them (a silent install answered from the packages' stored tables) does not
// load those fifteen libraries at its start, 5 ms of every start here.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
extern void* kovo_first_use_slots[];
extern const unsigned long kovo_first_use_count;
extern const unsigned char kovo_first_use_libraries[];  // the index of each function's library
extern const char kovo_first_use_names[];               // the functions' names, each ended by a NUL
extern const char kovo_first_use_sonames[];             // the libraries' sonames, each ended by a NUL
}

namespace {

const char* NthText(const char* texts, unsigned long n)
{
    while (n-- > 0)
        texts += std::strlen(texts) + 1;
    return texts;
}

}  // namespace

// Called by a stub's first call, with the caller's arguments kept aside; returns the function to go on to.
extern "C" __attribute__((visibility("hidden"))) void* kovo_bind_on_first_use(unsigned long index)
{
    static std::mutex lock;
    static void* handles[256];  // by library index, a byte
    std::lock_guard<std::mutex> guard(lock);
    if (index >= kovo_first_use_count)
        std::abort();
    const unsigned library = kovo_first_use_libraries[index];
    const char* soname = NthText(kovo_first_use_sonames, library);
    const char* name = NthText(kovo_first_use_names, index);
    void*& handle = handles[library];
    if (!handle)
        handle = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    void* function = handle ? dlsym(handle, name) : nullptr;
    if (!function) {
        // As the loader ends a program whose library or symbol is missing.
        std::fprintf(stderr, "setup: cannot bind %s of %s: %s\n", name, soname, dlerror());
        std::abort();
    }
    __atomic_store_n(&kovo_first_use_slots[index], function, __ATOMIC_RELEASE);
    return function;
}
