// The C run-time's multibyte code page (_setmbcp/_getmbcp). It belongs to the calling thread only: a thread that
// switches it for a while never changes how another thread's run-time reads bytes.
#pragma once

#define _MB_CP_SBCS 0
#define _MB_CP_OEM -2
#define _MB_CP_ANSI -3
#define _MB_CP_LOCALE -4

extern "C" {

// 0 when the thread now uses the code page (a number or one of the _MB_CP_ names), -1 for one that does not
// exist, and then nothing changed.
int _setmbcp(int codePage);
// The thread's multibyte code page; the process's ANSI code page until the thread sets one.
int _getmbcp(void);

}  // extern "C"
