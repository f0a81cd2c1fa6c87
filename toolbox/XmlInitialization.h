// The process-wide count of holders of the XML library: the first holder starts the library, the last one
// shuts it down. A failed start-up leaves the count as it was, so the next holder tries again. The start-up can
// also run early on a worker thread, so that its cost overlaps the program's other work.
#pragma once

namespace KovoToolbox {

// Takes one reference; starts the library when it is the first. A failed start-up reports error -20.
void InitializeXml();

// Drops one reference; shuts the library down when it was the last. Never passes an error on.
void UninitializeXml();

// Starts the library on a worker thread and returns at once; the first holder waits for that start-up and takes
// the library as started. A failure there is not reported: the first holder tries again and reports it.
void PrestartXml();

// Waits for the worker of PrestartXml and shuts the library down when it was started and no holder is left.
// The program calls it before it ends; without a prestart it does nothing.
void FinishXmlPrestart();

// The number of references held now.
int XmlInitializationCount();

// Whether the library is started (it stays started while an error that left the last holder unwinds).
bool IsXmlLibraryStarted();

// The library's start-up and shut-down calls; a test swaps them to make start-up fail. Null restores the real ones.
struct XmlLibraryCalls {
    void (*startup)();
    void (*shutdown)();
};
void SetXmlLibraryCalls(const XmlLibraryCalls* calls);

}  // namespace KovoToolbox
