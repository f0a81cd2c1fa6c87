// Queued serial worker: a link that moves a port's traffic to a pool thread and exchanges it
// with the event loop's thread through four thread-safe queues. The program never starts it.
#pragma once

#include <atomic>

constexpr int WORKER_QUEUE_ITEMS = 1000;
constexpr int WORKER_BLOCK_SIZE = 4095;

extern std::atomic<int> EmpfangEnde;
extern int threadEmpfang_id;
extern int EmpfangRS232Daten_ID;

// Where the queue callback hands each received block; nothing by default.
extern void (*worker_received)(const char* bytes, int count);

// 0 on success, else the RS-232 or queue error.
int open_com(int port, int baud);
void close_com(int port);
void sendCom(const char* text);
