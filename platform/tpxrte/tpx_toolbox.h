// The kit's toolbox: record lists (indices from 1), white space, window-message hooks
// (device changes) and dropped files.
#pragma once

#include <stddef.h>

#include "platform/tpxrte/tpx_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- record lists ------------------------------------------------------------------------- */
typedef struct TpxList* ListType;
typedef int (*CompareFunction)(const void* item1, const void* item2);
#define FRONT_OF_LIST (-1)
#define END_OF_LIST 0

ListType ListCreate(size_t itemSize);          /* NULL when out of memory */
void ListDispose(ListType list);
/* position: 1..n+1, FRONT_OF_LIST or END_OF_LIST; 1 on success, 0 on a bad position */
int ListInsertItem(ListType list, const void* item, long position);
int ListReplaceItem(ListType list, const void* item, long position);
int ListGetItem(ListType list, void* item, long position);       /* END_OF_LIST = last */
int ListRemoveItem(ListType list, void* item, long position);    /* item may be NULL */
size_t ListNumItems(ListType list);
/* position of the first item from startPosition on that compares equal, 0 when none */
size_t ListFindItem(ListType list, const void* item, long startPosition, CompareFunction compare);
void ListQuickSort(ListType list, CompareFunction compare);
void ListClear(ListType list);
int IntCompare(const void* a, const void* b);   /* compares the ints the pointers point to */
int DoubleCompare(const void* a, const void* b);

/* ---- text ----------------------------------------------------------------------------------- */
void RemoveSurroundingWhiteSpace(char* string);
char* SkipWhiteSpace(const char* string);

/* ---- window messages --------------------------------------------------------------------- */
#define WM_DEVICECHANGE 537
#define DBT_DEVNODES_CHANGED 0x0007
#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define VAL_MODE_INTERCEPT 1000
#define VAL_MODE_IN_QUEUE 1001
typedef int (*WinMsgCallbackPtr)(int panel, int message, unsigned int* wParam, unsigned int* lParam,
                                 void* callbackData);
/* Device changes (ports coming or going) arrive as WM_DEVICECHANGE with wParam
   DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE. postingHandle may be NULL. */
int InstallWinMsgCallback(int panel, int message, WinMsgCallbackPtr callback, int callMode, void* callbackData,
                          int* postingHandle);
int RemoveWinMsgCallback(int panel, int message);

/* ---- dropped files ------------------------------------------------------------------------ */
int EnableDragAndDrop(int panel);
int DisableDragAndDrop(int panel);
/* Valid inside the EVENT_FILESDROPPED panel callback. *fileNames: a NULL-terminated array of
   malloc'ed paths; the caller frees each and the array. mousePoint may be NULL. */
int GetDragAndDropData(char*** fileNames, Point* mousePoint);

#ifdef __cplusplus
}
#endif
