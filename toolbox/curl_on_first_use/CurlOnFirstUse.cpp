// The curl functions Xerces' network accessor calls, defined here so that curl and the libraries under it (TLS,
// Kerberos, LDAP, SSH: about 25) are loaded when a document is first fetched from a URL, not at every start of
// Xerces, which every install makes. Xerces starts curl at its own start-up; that start is held back until curl
// is loaded, then made with the flags Xerces gave.
#include <dlfcn.h>
#include <sys/select.h>

#include <cstdarg>
#include <mutex>

namespace {

// curl's result codes (its easy and multi enumerations): zero is success.
using CurlCode = int;
constexpr CurlCode kCurlOk = 0;
constexpr CurlCode kEasyFailedInit = 2;
constexpr CurlCode kMultiBadHandle = 1;

struct CurlLibrary {
    CurlCode (*globalInit)(long flags) = nullptr;
    void (*globalCleanup)() = nullptr;
    void* (*easyInit)() = nullptr;
    void (*easyCleanup)(void* easy) = nullptr;
    CurlCode (*easySetopt)(void* easy, int option, ...) = nullptr;
    CurlCode (*easyGetinfo)(void* easy, int info, ...) = nullptr;
    void* (*multiInit)() = nullptr;
    CurlCode (*multiCleanup)(void* multi) = nullptr;
    CurlCode (*multiAddHandle)(void* multi, void* easy) = nullptr;
    CurlCode (*multiRemoveHandle)(void* multi, void* easy) = nullptr;
    CurlCode (*multiPerform)(void* multi, int* running) = nullptr;
    CurlCode (*multiFdset)(void* multi, fd_set* read, fd_set* write, fd_set* except, int* highest) = nullptr;
    CurlCode (*multiTimeout)(void* multi, long* milliseconds) = nullptr;
    void* (*multiInfoRead)(void* multi, int* queued) = nullptr;
    void* (*slistAppend)(void* list, const char* text) = nullptr;
    void (*slistFreeAll)(void* list) = nullptr;
};

template <class F>
bool Bind(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// Null when curl is missing or lacks a function; the library stays loaded for the rest of the process.
const CurlLibrary* LoadCurl()
{
    void* library = dlopen("libcurl-gnutls.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    auto* curl = new CurlLibrary;
    const bool bound = Bind(library, "curl_global_init", curl->globalInit) &&
                       Bind(library, "curl_global_cleanup", curl->globalCleanup) &&
                       Bind(library, "curl_easy_init", curl->easyInit) &&
                       Bind(library, "curl_easy_cleanup", curl->easyCleanup) &&
                       Bind(library, "curl_easy_setopt", curl->easySetopt) &&
                       Bind(library, "curl_easy_getinfo", curl->easyGetinfo) &&
                       Bind(library, "curl_multi_init", curl->multiInit) &&
                       Bind(library, "curl_multi_cleanup", curl->multiCleanup) &&
                       Bind(library, "curl_multi_add_handle", curl->multiAddHandle) &&
                       Bind(library, "curl_multi_remove_handle", curl->multiRemoveHandle) &&
                       Bind(library, "curl_multi_perform", curl->multiPerform) &&
                       Bind(library, "curl_multi_fdset", curl->multiFdset) &&
                       Bind(library, "curl_multi_timeout", curl->multiTimeout) &&
                       Bind(library, "curl_multi_info_read", curl->multiInfoRead) &&
                       Bind(library, "curl_slist_append", curl->slistAppend) &&
                       Bind(library, "curl_slist_free_all", curl->slistFreeAll);
    if (!bound) {
        delete curl;
        dlclose(library);
        return nullptr;
    }
    return curl;
}

// The starts Xerces asked for and not yet ended, and whether curl itself is started for them.
struct GlobalState {
    std::mutex lock;
    int starts = 0;
    long flags = 0;
    bool curlStarted = false;
    std::once_flag loaded;
    const CurlLibrary* curl = nullptr;
};

GlobalState& State()
{
    // Never destroyed: Xerces may end its start-up during static destruction.
    static GlobalState* state = new GlobalState;
    return *state;
}

// Called under the state's lock.
void StartCurlIfAsked(GlobalState& state)
{
    if (state.curl && state.starts > 0 && !state.curlStarted)
        state.curlStarted = state.curl->globalInit(state.flags) == kCurlOk;
}

// The loaded and started library, or null when it cannot be loaded.
const CurlLibrary* Curl()
{
    GlobalState& state = State();
    std::call_once(state.loaded, [&state] { state.curl = LoadCurl(); });
    std::lock_guard<std::mutex> guard(state.lock);
    StartCurlIfAsked(state);
    return state.curl;
}

// Every option and information argument is one integer-class word (a long, a pointer or a 64-bit offset), passed
// on as it came.
void* OneWordArgument(va_list args) { return va_arg(args, void*); }

}  // namespace

extern "C" {

CurlCode curl_global_init(long flags)
{
    GlobalState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    ++state.starts;
    state.flags = flags;
    StartCurlIfAsked(state);
    return kCurlOk;
}

void curl_global_cleanup()
{
    GlobalState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.starts == 0 || --state.starts > 0 || !state.curlStarted)
        return;
    state.curl->globalCleanup();
    state.curlStarted = false;
}

void* curl_easy_init()
{
    const CurlLibrary* curl = Curl();
    return curl ? curl->easyInit() : nullptr;
}

void curl_easy_cleanup(void* easy)
{
    if (const CurlLibrary* curl = Curl())
        curl->easyCleanup(easy);
}

CurlCode curl_easy_setopt(void* easy, int option, ...)
{
    va_list args;
    va_start(args, option);
    void* value = OneWordArgument(args);
    va_end(args);
    const CurlLibrary* curl = Curl();
    return curl ? curl->easySetopt(easy, option, value) : kEasyFailedInit;
}

CurlCode curl_easy_getinfo(void* easy, int info, ...)
{
    va_list args;
    va_start(args, info);
    void* value = OneWordArgument(args);
    va_end(args);
    const CurlLibrary* curl = Curl();
    return curl ? curl->easyGetinfo(easy, info, value) : kEasyFailedInit;
}

void* curl_multi_init()
{
    const CurlLibrary* curl = Curl();
    return curl ? curl->multiInit() : nullptr;
}

CurlCode curl_multi_cleanup(void* multi)
{
    const CurlLibrary* curl = Curl();
    return curl ? curl->multiCleanup(multi) : kMultiBadHandle;
}

CurlCode curl_multi_add_handle(void* multi, void* easy)
{
    const CurlLibrary* curl = Curl();
    return curl ? curl->multiAddHandle(multi, easy) : kMultiBadHandle;
}

CurlCode curl_multi_remove_handle(void* multi, void* easy)
{
    const CurlLibrary* curl = Curl();
    return curl ? curl->multiRemoveHandle(multi, easy) : kMultiBadHandle;
}

CurlCode curl_multi_perform(void* multi, int* running)
{
    const CurlLibrary* curl = Curl();
    return curl ? curl->multiPerform(multi, running) : kMultiBadHandle;
}

CurlCode curl_multi_fdset(void* multi, fd_set* read, fd_set* write, fd_set* except, int* highest)
{
    const CurlLibrary* curl = Curl();
    return curl ? curl->multiFdset(multi, read, write, except, highest) : kMultiBadHandle;
}

CurlCode curl_multi_timeout(void* multi, long* milliseconds)
{
    const CurlLibrary* curl = Curl();
    return curl ? curl->multiTimeout(multi, milliseconds) : kMultiBadHandle;
}

void* curl_multi_info_read(void* multi, int* queued)
{
    const CurlLibrary* curl = Curl();
    return curl ? curl->multiInfoRead(multi, queued) : nullptr;
}

void* curl_slist_append(void* list, const char* text)
{
    const CurlLibrary* curl = Curl();
    return curl ? curl->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(void* list)
{
    if (const CurlLibrary* curl = Curl())
        curl->slistFreeAll(list);
}

}  // extern "C"
