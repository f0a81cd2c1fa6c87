// The engine's RS-232 library over termios: COM numbers resolved through the COM namespace
// (tpx_ports.h), byte queues, receive callbacks from the event loop, escapes and modem lines.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ComCallbackPtr)(int portNumber, int eventMask, void* callbackData);

/* InstallComCallback event mask */
#define LWRS_RXCHAR 0x0001   /* any byte received */
#define LWRS_RXFLAG 0x0002   /* the event character received */
#define LWRS_TXEMPTY 0x0004  /* output queue drained */
#define LWRS_CTS 0x0008
#define LWRS_DSR 0x0010
#define LWRS_RLSD 0x0020
#define LWRS_BREAK 0x0040
#define LWRS_ERR 0x0080      /* line error; also reported once when the device vanishes */
#define LWRS_RING 0x0100
#define LWRS_RECEIVE 0x0200  /* at least notifyCount bytes are waiting */

/* ComSetEscape codes (the Windows escape codes) */
#define SETXOFF 1
#define SETXON 2
#define SETRTS 3
#define CLRRTS 4
#define SETDTR 5
#define CLRDTR 6
#define RESETDEV 7
#define SETBREAK 8
#define CLRBREAK 9

/* GetComLineStatus bits (modem status) */
#define MS_CTS_ON 0x0010
#define MS_DSR_ON 0x0020
#define MS_RING_ON 0x0040
#define MS_RLSD_ON 0x0080

/* parity */
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4

/* results of the library: >= 0 success (bytes moved), negative errors */
#define kRS232NoError 0
#define kRS232UnknownSysError -1   /* an unexpected errno; see ReturnRS232Err's errno text */
#define kRS232InvalidPortNum -2    /* port number outside 1..1000 */
#define kRS232PortNotOpen -3
#define kRS232CannotOpenPort -4    /* no device for this COM number, busy, or not a terminal */
#define kRS232InvalidParameter -5  /* baud, parity, data bits, stop bits, queue size or escape code */
#define kRS232WriteFailure -6
#define kRS232Timeout -7           /* ComRd/ComRdByte got fewer bytes than asked before the time-out */
#define kRS232PortLost -8          /* the device went away (hang-up, EIO); close the port */
#define kRS232NoLineStatus -9      /* modem lines cannot be read on this device */

/* deviceName NULL or "" takes the device of the COM namespace; queue sizes of 0 mean 512 */
int OpenComConfig(int portNumber, const char* deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int outputQueueSize);
int OpenCom(int portNumber, const char* deviceName);   /* 9600 8N1, 512-byte queues */
int CloseCom(int portNumber);
int SetComTime(int portNumber, double timeoutSeconds);
/* eventMask 0 removes the callback. The callback runs from the event loop. */
int InstallComCallback(int portNumber, int eventMask, int notifyCount, int eventCharacter,
                       ComCallbackPtr callbackFunction, void* callbackData);
int GetInQLen(int portNumber);
int GetOutQLen(int portNumber);
/* return the bytes moved (a short count on time-out or loss; ReturnRS232Err says why) or a negative code */
int ComRd(int portNumber, char buffer[], size_t count);
int ComRdTerm(int portNumber, char buffer[], size_t count, int terminationByte);
int ComWrt(int portNumber, const char buffer[], size_t count);
int ComRdByte(int portNumber);                 /* the byte 0..255 or a negative code */
int ComWrtByte(int portNumber, int byte);      /* 1, or 0/negative when nothing was written */
int FlushInQ(int portNumber);
int FlushOutQ(int portNumber);
int ComSetEscape(int portNumber, int escapeCode);
int GetComLineStatus(int portNumber);          /* MS_..._ON bits or a negative code */
int ReturnRS232Err(void);                      /* the code of the last failing or short call */
const char* GetRS232ErrorString(int errorCode);

#ifdef __cplusplus
}
#endif
