// Xerces builds the character classes of its regular expressions (every Unicode category and block, the XML name
// classes) at its start-up: about a third of the instructions of a whole silent install, which compiles only the few
// patterns of the built-in schema types. The link (cmake/static_libraries.cmake) routes these of Xerces' calls here:
// - its start-up's build of the classes makes Xerces' table without building any: the table's lookup builds a family
//   of classes the first time a pattern names one of them;
// - its start-up's fetch of the word class, which only a word boundary in a pattern outside XML Schema's syntax
//   reads, waits for the first such pattern.
// Xerces' termination deletes the classes as before; they are built again after the next start-up.
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/regx/RangeTokenMap.hpp>

#include <mutex>

namespace xml = xercesc_3_2;

// The linker's names for Xerces' own functions (--wrap): __real_ is Xerces', __wrap_ is the one its callers reach.
extern "C" {
void __wrap__ZN11xercesc_3_214XMLInitializer23initializeRangeTokenMapEv();
void __real__ZN11xercesc_3_214XMLInitializer22terminateRangeTokenMapEv();
void __wrap__ZN11xercesc_3_214XMLInitializer22terminateRangeTokenMapEv();
xml::RangeTokenMap* __wrap__ZN11xercesc_3_213RangeTokenMap8instanceEv();
void __real__ZN11xercesc_3_214XMLInitializer27initializeRegularExpressionEv();
void __wrap__ZN11xercesc_3_214XMLInitializer27initializeRegularExpressionEv();
// RegularExpression's four constructors: (pattern, options, manager) and (pattern, manager), in XMLCh and in char.
void __real__ZN11xercesc_3_217RegularExpressionC1EPKDsS2_PNS_13MemoryManagerE(void*, const char16_t*, const char16_t*,
                                                                             xml::MemoryManager*);
void __wrap__ZN11xercesc_3_217RegularExpressionC1EPKDsS2_PNS_13MemoryManagerE(void*, const char16_t*, const char16_t*,
                                                                             xml::MemoryManager*);
void __real__ZN11xercesc_3_217RegularExpressionC1EPKDsPNS_13MemoryManagerE(void*, const char16_t*, xml::MemoryManager*);
void __wrap__ZN11xercesc_3_217RegularExpressionC1EPKDsPNS_13MemoryManagerE(void*, const char16_t*, xml::MemoryManager*);
void __real__ZN11xercesc_3_217RegularExpressionC1EPKcS2_PNS_13MemoryManagerE(void*, const char*, const char*,
                                                                            xml::MemoryManager*);
void __wrap__ZN11xercesc_3_217RegularExpressionC1EPKcS2_PNS_13MemoryManagerE(void*, const char*, const char*,
                                                                            xml::MemoryManager*);
void __real__ZN11xercesc_3_217RegularExpressionC1EPKcPNS_13MemoryManagerE(void*, const char*, xml::MemoryManager*);
void __wrap__ZN11xercesc_3_217RegularExpressionC1EPKcPNS_13MemoryManagerE(void*, const char*, xml::MemoryManager*);
}

namespace {

// Xerces' table of classes as its start-up makes it, less the build: its constructor names every class and family.
class ClassesOnDemand : public xml::RangeTokenMap {
public:
    explicit ClassesOnDemand(xml::MemoryManager* manager) : RangeTokenMap(manager) {}
};

// Taken in this order when both are: the word class is fetched from the table.
std::mutex& WordClassLock()
{
    static std::mutex lock;
    return lock;
}

std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

ClassesOnDemand* table = nullptr;  // under TableLock
bool wordClassPending = false;      // under WordClassLock: Xerces started since the word class was last fetched

// XML Schema's syntax (option X) has no word boundaries.
template <typename Char>
bool IsSchemaSyntax(const Char* options)
{
    for (; options && *options; ++options)
        if (*options == Char('X'))
            return true;
    return false;
}

template <typename Char>
void FetchWordClassUnlessSchema(const Char* options)
{
    if (IsSchemaSyntax(options))
        return;
    std::lock_guard<std::mutex> guard(WordClassLock());
    if (wordClassPending) {
        __real__ZN11xercesc_3_214XMLInitializer27initializeRegularExpressionEv();
        wordClassPending = false;
    }
}

}  // namespace

void __wrap__ZN11xercesc_3_214XMLInitializer23initializeRangeTokenMapEv() {}

void __wrap__ZN11xercesc_3_214XMLInitializer22terminateRangeTokenMapEv()
{
    {
        std::lock_guard<std::mutex> guard(TableLock());
        delete table;
        table = nullptr;
    }
    __real__ZN11xercesc_3_214XMLInitializer22terminateRangeTokenMapEv();
}

xml::RangeTokenMap* __wrap__ZN11xercesc_3_213RangeTokenMap8instanceEv()
{
    // Asked only while a pattern is compiled: always under the lock, so a table that a termination is deleting is
    // never handed out.
    std::lock_guard<std::mutex> guard(TableLock());
    if (!table)
        table = new ClassesOnDemand(xml::XMLPlatformUtils::fgMemoryManager);
    return table;
}

void __wrap__ZN11xercesc_3_214XMLInitializer27initializeRegularExpressionEv()
{
    std::lock_guard<std::mutex> guard(WordClassLock());
    wordClassPending = true;
}

void __wrap__ZN11xercesc_3_217RegularExpressionC1EPKDsS2_PNS_13MemoryManagerE(void* self, const char16_t* pattern,
                                                                             const char16_t* options,
                                                                             xml::MemoryManager* manager)
{
    FetchWordClassUnlessSchema(options);
    __real__ZN11xercesc_3_217RegularExpressionC1EPKDsS2_PNS_13MemoryManagerE(self, pattern, options, manager);
}

void __wrap__ZN11xercesc_3_217RegularExpressionC1EPKDsPNS_13MemoryManagerE(void* self, const char16_t* pattern,
                                                                          xml::MemoryManager* manager)
{
    FetchWordClassUnlessSchema(static_cast<const char16_t*>(nullptr));
    __real__ZN11xercesc_3_217RegularExpressionC1EPKDsPNS_13MemoryManagerE(self, pattern, manager);
}

void __wrap__ZN11xercesc_3_217RegularExpressionC1EPKcS2_PNS_13MemoryManagerE(void* self, const char* pattern,
                                                                            const char* options,
                                                                            xml::MemoryManager* manager)
{
    FetchWordClassUnlessSchema(options);
    __real__ZN11xercesc_3_217RegularExpressionC1EPKcS2_PNS_13MemoryManagerE(self, pattern, options, manager);
}

void __wrap__ZN11xercesc_3_217RegularExpressionC1EPKcPNS_13MemoryManagerE(void* self, const char* pattern,
                                                                         xml::MemoryManager* manager)
{
    FetchWordClassUnlessSchema(static_cast<const char*>(nullptr));
    __real__ZN11xercesc_3_217RegularExpressionC1EPKcPNS_13MemoryManagerE(self, pattern, manager);
}
