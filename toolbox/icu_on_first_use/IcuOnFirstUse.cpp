// The ICU functions Xerces calls, defined here so that ICU (its code and its 30 MB data library) is loaded when
// Xerces first transcodes or classifies a character, on whatever thread starts Xerces, not by the dynamic loader
// before main: the start of every run, which the user waits for, no longer pays for it.
// The two callbacks Xerces passes by address are handed to ICU as ICU's own, and back as ours. The default
// converter, which Xerces' start-up opens for the local code page whether or not anything is ever transcoded
// through it, is opened in ICU at its first use: a run that writes its XML files in UTF-16 never loads ICU.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/uset.h>
#include <unicode/uvernum.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

#define KOVO_TEXT(x) #x
#define KOVO_NAME_TEXT(x) KOVO_TEXT(x)
// The versioned name the library exports: the headers rename every function to it.
#define KOVO_ICU_NAME(name) KOVO_NAME_TEXT(name)

struct IcuLibrary {
    decltype(&u_charType) charType = nullptr;
    decltype(&u_foldCase) foldCase = nullptr;
    decltype(&u_tolower) toLower = nullptr;
    decltype(&u_toupper) toUpper = nullptr;
    decltype(&ucnv_open) open = nullptr;
    decltype(&ucnv_openU) openU = nullptr;
    decltype(&ucnv_close) close = nullptr;
    decltype(&ucnv_fromUChars) fromUChars = nullptr;
    decltype(&ucnv_toUChars) toUChars = nullptr;
    decltype(&ucnv_fromUnicode) fromUnicode = nullptr;
    decltype(&ucnv_toUnicode) toUnicode = nullptr;
    decltype(&ucnv_getMaxCharSize) maxCharSize = nullptr;
    decltype(&ucnv_getMinCharSize) minCharSize = nullptr;
    decltype(&ucnv_setFromUCallBack) setFromUCallBack = nullptr;
    UConverterFromUCallback stop = nullptr;
    UConverterFromUCallback substitute = nullptr;
    decltype(&uset_openPatternOptions) setOpenPattern = nullptr;
    decltype(&uset_close) setClose = nullptr;
    decltype(&uset_serialize) setSerialize = nullptr;
    decltype(&uset_getSerializedSet) serializedSet = nullptr;
    decltype(&uset_setSerializedToOne) serializedToOne = nullptr;
    decltype(&uset_getSerializedRangeCount) serializedRangeCount = nullptr;
    decltype(&uset_getSerializedRange) serializedRange = nullptr;
};

template <class F>
bool Bind(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

IcuLibrary* LoadIcu()
{
    void* library = dlopen("libicuuc.so." KOVO_NAME_TEXT(U_ICU_VERSION_MAJOR_NUM), RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return nullptr;
    }
    auto* icu = new IcuLibrary;
    const bool bound = Bind(library, KOVO_ICU_NAME(u_charType), icu->charType) &&
                       Bind(library, KOVO_ICU_NAME(u_foldCase), icu->foldCase) &&
                       Bind(library, KOVO_ICU_NAME(u_tolower), icu->toLower) &&
                       Bind(library, KOVO_ICU_NAME(u_toupper), icu->toUpper) &&
                       Bind(library, KOVO_ICU_NAME(ucnv_open), icu->open) &&
                       Bind(library, KOVO_ICU_NAME(ucnv_openU), icu->openU) &&
                       Bind(library, KOVO_ICU_NAME(ucnv_close), icu->close) &&
                       Bind(library, KOVO_ICU_NAME(ucnv_fromUChars), icu->fromUChars) &&
                       Bind(library, KOVO_ICU_NAME(ucnv_toUChars), icu->toUChars) &&
                       Bind(library, KOVO_ICU_NAME(ucnv_fromUnicode), icu->fromUnicode) &&
                       Bind(library, KOVO_ICU_NAME(ucnv_toUnicode), icu->toUnicode) &&
                       Bind(library, KOVO_ICU_NAME(ucnv_getMaxCharSize), icu->maxCharSize) &&
                       Bind(library, KOVO_ICU_NAME(ucnv_getMinCharSize), icu->minCharSize) &&
                       Bind(library, KOVO_ICU_NAME(ucnv_setFromUCallBack), icu->setFromUCallBack) &&
                       Bind(library, KOVO_ICU_NAME(UCNV_FROM_U_CALLBACK_STOP), icu->stop) &&
                       Bind(library, KOVO_ICU_NAME(UCNV_FROM_U_CALLBACK_SUBSTITUTE), icu->substitute) &&
                       Bind(library, KOVO_ICU_NAME(uset_openPatternOptions), icu->setOpenPattern) &&
                       Bind(library, KOVO_ICU_NAME(uset_close), icu->setClose) &&
                       Bind(library, KOVO_ICU_NAME(uset_serialize), icu->setSerialize) &&
                       Bind(library, KOVO_ICU_NAME(uset_getSerializedSet), icu->serializedSet) &&
                       Bind(library, KOVO_ICU_NAME(uset_setSerializedToOne), icu->serializedToOne) &&
                       Bind(library, KOVO_ICU_NAME(uset_getSerializedRangeCount), icu->serializedRangeCount) &&
                       Bind(library, KOVO_ICU_NAME(uset_getSerializedRange), icu->serializedRange);
    if (!bound) {
        std::fprintf(stderr, "%s\n", dlerror());
        delete icu;
        dlclose(library);
        return nullptr;
    }
    return icu;
}

// u_charType once ICU is loaded. Xerces' start-up asks it for every character of the basic plane, twice: the
// call goes straight to ICU, past the guard of the library's loading.
std::atomic<decltype(&u_charType)> loadedCharType{nullptr};

// Without ICU nothing of Xerces works, as when the dynamic loader could not find it: the program ends saying why.
const IcuLibrary& Icu()
{
    static const IcuLibrary* icu = [] {
        IcuLibrary* loaded = LoadIcu();
        if (!loaded) {
            std::fprintf(stderr, "ICU (libicuuc.so.%d), which the XML library needs, cannot be loaded\n",
                         U_ICU_VERSION_MAJOR_NUM);
            std::abort();
        }
        loadedCharType.store(loaded->charType, std::memory_order_release);
        return loaded;
    }();
    return *icu;
}

// A default converter handed out before ICU opened it: the handle Xerces holds is this object's address.
struct DeferredConverter {
    std::once_flag opened;
    UConverter* converter = nullptr;
    UErrorCode error = U_ZERO_ERROR;
};

std::mutex deferredLock;
std::vector<DeferredConverter*> deferred;  // under deferredLock
std::atomic<int> deferredCount{0};

DeferredConverter* FindDeferred(const UConverter* handle)
{
    if (deferredCount.load(std::memory_order_acquire) == 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(deferredLock);
    for (DeferredConverter* converter : deferred)
        if (reinterpret_cast<const UConverter*>(converter) == handle)
            return converter;
    return nullptr;
}

// The converter in ICU behind a handle; null, with the error in `err`, when ICU could not open a deferred one.
UConverter* Opened(const UConverter* handle, UErrorCode* err)
{
    DeferredConverter* converter = FindDeferred(handle);
    if (!converter)
        return const_cast<UConverter*>(handle);
    std::call_once(converter->opened, [converter] { converter->converter = Icu().open(nullptr, &converter->error); });
    if (!converter->converter && err && U_SUCCESS(*err))
        *err = U_FAILURE(converter->error) ? converter->error : U_MISSING_RESOURCE_ERROR;
    return converter->converter;
}

// A deferred converter that ICU could not open goes no further; any other handle goes to ICU as it was given.
bool Usable(const UConverter* handle, const UConverter* opened)
{
    return opened || !handle;
}

}  // namespace

extern "C" {

int8_t u_charType(UChar32 c)
{
    if (const auto charType = loadedCharType.load(std::memory_order_acquire))
        return charType(c);
    return Icu().charType(c);
}
UChar32 u_foldCase(UChar32 c, uint32_t options) { return Icu().foldCase(c, options); }
UChar32 u_tolower(UChar32 c) { return Icu().toLower(c); }
UChar32 u_toupper(UChar32 c) { return Icu().toUpper(c); }

UConverter* ucnv_open(const char* converterName, UErrorCode* err)
{
    if (converterName || !err || U_FAILURE(*err))
        return Icu().open(converterName, err);
    auto* converter = new DeferredConverter;
    std::lock_guard<std::mutex> guard(deferredLock);
    deferred.push_back(converter);
    deferredCount.store(static_cast<int>(deferred.size()), std::memory_order_release);
    return reinterpret_cast<UConverter*>(converter);
}
UConverter* ucnv_openU(const UChar* name, UErrorCode* err) { return Icu().openU(name, err); }
void ucnv_close(UConverter* converter)
{
    DeferredConverter* handed = FindDeferred(converter);
    if (!handed) {
        if (converter)
            Icu().close(converter);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(deferredLock);
        std::erase(deferred, handed);
        deferredCount.store(static_cast<int>(deferred.size()), std::memory_order_release);
    }
    if (handed->converter)
        Icu().close(handed->converter);
    delete handed;
}
int32_t ucnv_fromUChars(UConverter* cnv, char* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                        UErrorCode* pErrorCode)
{
    UConverter* opened = Opened(cnv, pErrorCode);
    return Usable(cnv, opened) ? Icu().fromUChars(opened, dest, destCapacity, src, srcLength, pErrorCode) : 0;
}
int32_t ucnv_toUChars(UConverter* cnv, UChar* dest, int32_t destCapacity, const char* src, int32_t srcLength,
                      UErrorCode* pErrorCode)
{
    UConverter* opened = Opened(cnv, pErrorCode);
    return Usable(cnv, opened) ? Icu().toUChars(opened, dest, destCapacity, src, srcLength, pErrorCode) : 0;
}
void ucnv_fromUnicode(UConverter* converter, char** target, const char* targetLimit, const UChar** source,
                      const UChar* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* err)
{
    if (UConverter* opened = Opened(converter, err); Usable(converter, opened))
        Icu().fromUnicode(opened, target, targetLimit, source, sourceLimit, offsets, flush, err);
}
void ucnv_toUnicode(UConverter* converter, UChar** target, const UChar* targetLimit, const char** source,
                    const char* sourceLimit, int32_t* offsets, UBool flush, UErrorCode* err)
{
    if (UConverter* opened = Opened(converter, err); Usable(converter, opened))
        Icu().toUnicode(opened, target, targetLimit, source, sourceLimit, offsets, flush, err);
}
int8_t ucnv_getMaxCharSize(const UConverter* converter)
{
    const UConverter* opened = Opened(converter, nullptr);
    return Usable(converter, opened) ? Icu().maxCharSize(opened) : 1;
}
int8_t ucnv_getMinCharSize(const UConverter* converter)
{
    const UConverter* opened = Opened(converter, nullptr);
    return Usable(converter, opened) ? Icu().minCharSize(opened) : 1;
}

void UCNV_FROM_U_CALLBACK_STOP(const void* context, UConverterFromUnicodeArgs* fromUArgs, const UChar* codeUnits,
                               int32_t length, UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* err)
{
    Icu().stop(context, fromUArgs, codeUnits, length, codePoint, reason, err);
}
void UCNV_FROM_U_CALLBACK_SUBSTITUTE(const void* context, UConverterFromUnicodeArgs* fromUArgs,
                                     const UChar* codeUnits, int32_t length, UChar32 codePoint,
                                     UConverterCallbackReason reason, UErrorCode* err)
{
    Icu().substitute(context, fromUArgs, codeUnits, length, codePoint, reason, err);
}
void ucnv_setFromUCallBack(UConverter* converter, UConverterFromUCallback newAction, const void* newContext,
                           UConverterFromUCallback* oldAction, const void** oldContext, UErrorCode* err)
{
    UConverter* opened = Opened(converter, err);
    if (!Usable(converter, opened))
        return;
    converter = opened;
    const IcuLibrary& icu = Icu();
    if (newAction == &UCNV_FROM_U_CALLBACK_STOP)
        newAction = icu.stop;
    else if (newAction == &UCNV_FROM_U_CALLBACK_SUBSTITUTE)
        newAction = icu.substitute;
    icu.setFromUCallBack(converter, newAction, newContext, oldAction, oldContext, err);
    if (oldAction && *oldAction == icu.stop)
        *oldAction = &UCNV_FROM_U_CALLBACK_STOP;
    else if (oldAction && *oldAction == icu.substitute)
        *oldAction = &UCNV_FROM_U_CALLBACK_SUBSTITUTE;
}

USet* uset_openPatternOptions(const UChar* pattern, int32_t patternLength, uint32_t options, UErrorCode* ec)
{
    return Icu().setOpenPattern(pattern, patternLength, options, ec);
}
void uset_close(USet* set) { Icu().setClose(set); }
int32_t uset_serialize(const USet* set, uint16_t* dest, int32_t destCapacity, UErrorCode* pErrorCode)
{
    return Icu().setSerialize(set, dest, destCapacity, pErrorCode);
}
UBool uset_getSerializedSet(USerializedSet* fillSet, const uint16_t* src, int32_t srcLength)
{
    return Icu().serializedSet(fillSet, src, srcLength);
}
void uset_setSerializedToOne(USerializedSet* fillSet, UChar32 c) { Icu().serializedToOne(fillSet, c); }
int32_t uset_getSerializedRangeCount(const USerializedSet* set) { return Icu().serializedRangeCount(set); }
UBool uset_getSerializedRange(const USerializedSet* set, int32_t rangeIndex, UChar32* pStart, UChar32* pEnd)
{
    return Icu().serializedRange(set, rangeIndex, pStart, pEnd);
}

}  // extern "C"
