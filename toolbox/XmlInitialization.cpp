// The holder count of the XML library, guarded by one lock so that holders on several threads keep it right.
#include "toolbox/XmlInitialization.h"

#include "platform/win32/thread_placement.h"
#include "toolbox/ErrorContextMessage.h"
#include "toolbox/KovoOutput.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <exception>
#include <mutex>
#include <thread>

namespace KovoToolbox {
namespace {

void StartLibrary()
{
    xercesc::XMLPlatformUtils::Initialize("en_US", nullptr, nullptr, xercesc::XMLPlatformUtils::fgMemoryManager);
}

void ShutDownLibrary()
{
    xercesc::XMLPlatformUtils::Terminate();
}

const XmlLibraryCalls realCalls = {StartLibrary, ShutDownLibrary};

struct XmlLibraryState {
    std::mutex lock;
    int count = 0;
    bool started = false;
    XmlLibraryCalls calls = realCalls;
    std::thread prestart;
    // Until a holder comes: once one has, the library is started or reported, and a late worker does nothing.
    bool prestartWanted = false;
};

XmlLibraryState& State()
{
    // Never destroyed: holders may still release during static destruction.
    static XmlLibraryState* state = new XmlLibraryState;
    return *state;
}

// Under the lock: shuts the library down; a failure is only worth a debug line.
void ShutDownUnderLock(XmlLibraryState& state)
{
    state.started = false;
    try {
        state.calls.shutdown();
    } catch (...) {
        KovoOutput::DebugPrint(L"%s failed.", L"KovoToolbox::UninitializeXml");
    }
}

// Under the lock: starts the library; a start-up that threw half way is taken down again, so that the next try
// starts it afresh instead of finding it half made.
bool StartUnderLock(XmlLibraryState& state)
{
    try {
        state.calls.startup();
        state.started = true;
        return true;
    } catch (...) {
        ShutDownUnderLock(state);
    }
    return false;
}

}  // namespace

void PrestartXml()
{
    XmlLibraryState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.started || state.prestart.joinable())
        return;
    state.prestartWanted = true;
    state.prestart = std::thread([&state] {
        std::lock_guard<std::mutex> workerGuard(state.lock);
        if (state.prestartWanted && !state.started)
            StartUnderLock(state);
        state.prestartWanted = false;
    });
    win32::KeepOffCallersCpu(state.prestart);
}

void FinishXmlPrestart()
{
    XmlLibraryState& state = State();
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        worker = std::move(state.prestart);
    }
    if (!worker.joinable())
        return;
    worker.join();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.started || state.count > 0)
        return;
    ShutDownUnderLock(state);
}

void InitializeXml()
{
    XmlLibraryState& state = State();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.prestartWanted = false;
        if (state.started) {
            ++state.count;
            return;
        }
        if (StartUnderLock(state)) {
            ++state.count;
            return;
        }
    }
    KovoOutput::ReportError(ErrorToolOrLibrary, L"Unable to initialize Xerces.");
}

void UninitializeXml()
{
    XmlLibraryState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.count <= 0) {
        KovoOutput::DebugPrint(L"%s called without a matching start.", L"KovoToolbox::UninitializeXml");
        return;
    }
    if (--state.count > 0 || !state.started)
        return;
    // An exception of the library may still be unwinding and own memory of the library; the shut-down waits for
    // the next holder that ends normally.
    if (std::uncaught_exceptions() > 0)
        return;
    ShutDownUnderLock(state);
}

int XmlInitializationCount()
{
    XmlLibraryState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.count;
}

bool IsXmlLibraryStarted()
{
    XmlLibraryState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.started;
}

void SetXmlLibraryCalls(const XmlLibraryCalls* calls)
{
    XmlLibraryState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.calls = calls ? *calls : realCalls;
}

}  // namespace KovoToolbox
