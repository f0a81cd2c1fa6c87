// Xerces builds XML Schema's built-in types (some fifty validators, several of them compiling a pattern) and the
// schema attribute checks that read them at its start-up: four fifths of what the start-up costs, on the thread a
// run's first summary-log save waits for, though a run that only writes XML files never reads one. The link
// (cmake/static_libraries.cmake) routes these of Xerces' calls here:
// - its start-up's two builds are held;
// - the scanner's constructors, which every parse and every grammar load go through, make the held builds first.
// Xerces' termination deletes both as before, built or not; a later start-up holds them again.
#include <mutex>

// The linker's names for Xerces' own functions (--wrap): __real_ is Xerces', __wrap_ is the one its callers reach.
extern "C" {
void __real__ZN11xercesc_3_214XMLInitializer34initializeDatatypeValidatorFactoryEv();
void __wrap__ZN11xercesc_3_214XMLInitializer34initializeDatatypeValidatorFactoryEv();
void __real__ZN11xercesc_3_214XMLInitializer31initializeGeneralAttributeCheckEv();
void __wrap__ZN11xercesc_3_214XMLInitializer31initializeGeneralAttributeCheckEv();
// The scanner's two base constructors: (validator, grammars, manager) and (document, document type, entity and
// error handlers, validator, grammars, manager); the arguments pass through untouched.
void __real__ZN11xercesc_3_210XMLScannerC2EPNS_12XMLValidatorEPNS_15GrammarResolverEPNS_13MemoryManagerE(void*, void*,
                                                                                                          void*, void*);
void __wrap__ZN11xercesc_3_210XMLScannerC2EPNS_12XMLValidatorEPNS_15GrammarResolverEPNS_13MemoryManagerE(void*, void*,
                                                                                                          void*, void*);
void __real__ZN11xercesc_3_210XMLScannerC2EPNS_18XMLDocumentHandlerEPNS_14DocTypeHandlerEPNS_16XMLEntityHandlerEPNS_16XMLErrorReporterEPNS_12XMLValidatorEPNS_15GrammarResolverEPNS_13MemoryManagerE(
    void*, void*, void*, void*, void*, void*, void*, void*);
void __wrap__ZN11xercesc_3_210XMLScannerC2EPNS_18XMLDocumentHandlerEPNS_14DocTypeHandlerEPNS_16XMLEntityHandlerEPNS_16XMLErrorReporterEPNS_12XMLValidatorEPNS_15GrammarResolverEPNS_13MemoryManagerE(
    void*, void*, void*, void*, void*, void*, void*, void*);
}

namespace {

std::mutex& HeldLock()
{
    static std::mutex lock;
    return lock;
}

bool held = false;  // under HeldLock: Xerces started since the types were last built

// In Xerces' own order: the attribute checks fetch their validators from the built types.
void BuildHeldTypes()
{
    std::lock_guard<std::mutex> guard(HeldLock());
    if (!held)
        return;
    __real__ZN11xercesc_3_214XMLInitializer34initializeDatatypeValidatorFactoryEv();
    __real__ZN11xercesc_3_214XMLInitializer31initializeGeneralAttributeCheckEv();
    held = false;
}

}  // namespace

void __wrap__ZN11xercesc_3_214XMLInitializer34initializeDatatypeValidatorFactoryEv()
{
    std::lock_guard<std::mutex> guard(HeldLock());
    held = true;
}

// Always right after the types' build at a start-up: held with it.
void __wrap__ZN11xercesc_3_214XMLInitializer31initializeGeneralAttributeCheckEv() {}

void __wrap__ZN11xercesc_3_210XMLScannerC2EPNS_12XMLValidatorEPNS_15GrammarResolverEPNS_13MemoryManagerE(
    void* self, void* validator, void* grammars, void* manager)
{
    BuildHeldTypes();
    __real__ZN11xercesc_3_210XMLScannerC2EPNS_12XMLValidatorEPNS_15GrammarResolverEPNS_13MemoryManagerE(
        self, validator, grammars, manager);
}

void __wrap__ZN11xercesc_3_210XMLScannerC2EPNS_18XMLDocumentHandlerEPNS_14DocTypeHandlerEPNS_16XMLEntityHandlerEPNS_16XMLErrorReporterEPNS_12XMLValidatorEPNS_15GrammarResolverEPNS_13MemoryManagerE(
    void* self, void* document, void* documentType, void* entities, void* errors, void* validator, void* grammars,
    void* manager)
{
    BuildHeldTypes();
    __real__ZN11xercesc_3_210XMLScannerC2EPNS_18XMLDocumentHandlerEPNS_14DocTypeHandlerEPNS_16XMLEntityHandlerEPNS_16XMLErrorReporterEPNS_12XMLValidatorEPNS_15GrammarResolverEPNS_13MemoryManagerE(
        self, document, documentType, entities, errors, validator, grammars, manager);
}
