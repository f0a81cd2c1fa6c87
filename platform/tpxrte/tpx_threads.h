/* The engine's thread-safe queues and thread pool: bounded queues of fixed-size items that
   threads exchange data through, and a pool that runs functions on worker threads. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int KthTSQHandle;

/* Results: counts and handles are >= 0; failures are negative. */
#define KTH_ERR_INVALID_ARGUMENT (-1)
#define KTH_ERR_INVALID_HANDLE (-2)
#define KTH_ERR_INVALID_FUNCTION_ID (-3)
#define KTH_ERR_WRONG_THREAD (-4)      /* a queue callback needs the event loop's thread */
#define KTH_ERR_QUEUE_DISCARDED (-5)   /* the queue went away while the call waited */

#define KTH_WAIT_FOREVER (-1)          /* time-outs are in milliseconds */

/* KthGetTSQAttribute */
#define ATTR_TSQ_ITEMS_IN_QUEUE 1      /* int */
#define ATTR_TSQ_QUEUE_SIZE 2          /* int: items the queue holds */
#define ATTR_TSQ_ITEM_SIZE 3           /* int: bytes per item */

/* KthInstallTSQCallback events */
#define EVENT_TSQ_ITEMS_IN_QUEUE 2     /* items reached the threshold after a write */

#define KTH_DEFAULT_THREAD_POOL_HANDLE 1

typedef void (*KthTSQCallbackPtr)(KthTSQHandle queue, unsigned int event, int value, void* callbackData);
typedef int (*KthThreadFunctionPtr)(void* functionData);

int KthNewTSQ(int queueSize, int itemSize, int options, KthTSQHandle* queue);
/* Both move as many items as they can and wait up to the time-out for the rest; they return
   the number of items moved (fewer when the time-out passed) or a negative code. */
int KthWriteTSQData(KthTSQHandle queue, const void* buffer, int numItems, int timeoutMs, int* itemsFlushed);
int KthReadTSQData(KthTSQHandle queue, void* buffer, int numItems, int timeoutMs, unsigned int options);
int KthGetTSQAttribute(KthTSQHandle queue, int attribute, void* value);
/* The callback runs on the installing thread, which must be the event loop's, through the event
   loop; writes that arrive before it ran are folded into one call. threadId 0 = the caller's. */
int KthInstallTSQCallback(KthTSQHandle queue, unsigned int event, int threshold, KthTSQCallbackPtr callback,
                          void* callbackData, unsigned int threadId, int* callbackId);
/* Wakes every waiting reader and writer with KTH_ERR_QUEUE_DISCARDED. */
int KthDiscardTSQ(KthTSQHandle queue);

int KthScheduleThreadPoolFunction(int poolHandle, KthThreadFunctionPtr function, void* functionData,
                                  int* functionId);
/* Waits until the function has returned; 0 or a negative code. */
int KthWaitForThreadPoolFunctionCompletion(int poolHandle, int functionId, int options);
/* Forgets a function id; a running function ends on its own. */
int KthReleaseThreadPoolFunctionID(int poolHandle, int functionId);
/* Nonzero and distinct for every thread. */
unsigned int KthGetCurrentThreadID(void);

#ifdef __cplusplus
}
#endif
