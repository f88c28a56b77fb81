/* The serial library's interface: one serial port per process.
 * Request/response: TxComm sends and waits for the first reply chunk, RxComm copies it out.
 * Every function may be called from any thread; each holds the port's lock for what it changes.
 * From inside the notification, OpenComm, CloseComm, TxComm and WaitComm do nothing (they would
 * wait for the notification's own thread) and say so through CommLastError.
 *
 * The rule for callers: the process has one port, shared by every caller, and OpenComm closes
 * whatever was open before, whoever opened it; so one owner at a time uses it. The order is
 * OpenComm, then SetComm with the line settings, then any number of transactions, each a TxComm
 * (and WaitComm while a chunk is not the awaited reply) followed by one RxComm, or a SendComm
 * followed by ReadComm until the reply is complete, then CloseComm.
 * Bytes cross in both directions by copy only; nothing the library hands out needs freeing.
 * Link with -llinkport (liblinkport.so.1). */
#ifndef LINKPORT_H
#define LINKPORT_H

#include <stdint.h>

#if defined(LINKPORT_BUILD)
#define LINKPORT_API __attribute__((visibility("default")))
#else
#define LINKPORT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Called on the reader thread for every received chunk; optional. */
typedef void (*RecvNotify)(const uint8_t* data, int length);

/* Port n is the device named by $LINKPORT_COM<n>, else /dev/ttyS<n-1>. Nonzero when open. */
LINKPORT_API int OpenComm(int nPortNo, RecvNotify notify);
/* Option of OpenCommDevice: the driver's RS-485 direction control, RTS on while sending. */
#define LINKPORT_RS485 1
/* Opens `device` as port n (n only names it in traces and errors). With LINKPORT_RS485 a driver that
 * refuses RS-485 mode fails the open; the mode found before is put back at close. */
LINKPORT_API int OpenCommDevice(int nPortNo, const char* device, int options, RecvNotify notify);
LINKPORT_API void CloseComm(void);
/* Stop bits: 0 one, 1 one and a half, 2 two. Parity: 0 none, 1 odd, 2 even, 3 mark, 4 space. */
LINKPORT_API void SetComm(uint32_t baud, uint8_t dataBits, uint8_t stopBits, uint8_t parity);
/* -1 when closed, the request did not go out or nothing came in time, 0 after a broadcast, else
 * the first chunk's length. The time-out counts from when the request has left the line. */
LINKPORT_API int TxComm(const uint8_t* data, int length, uint32_t timeoutMs);
/* Waits without sending until a chunk is held (one already held counts), at most until timeoutMs
 * after the last request left the line: for a requester that took a chunk that was not its reply
 * and waits on for the real one. The chunk's length, or -1 when closed or nothing came in time. */
LINKPORT_API int WaitComm(uint32_t timeoutMs);
/* Copies min(capacity, held) bytes and empties the receive buffer; never waits. */
LINKPORT_API int RxComm(uint8_t* buffer, int capacity);
/* For a requester that knows the length of the reply it expects and so need not wait for the
 * line to fall silent: SendComm writes and returns once the request has left the line (its
 * length, or -1 when closed or not all of it went out); ReadComm waits at most timeoutMs from
 * the call until a byte not yet taken is held, then copies up to capacity of them as they came
 * and takes them (RxComm does not hand them out again). ReadComm's count is 0 when nothing came
 * in time, -1 when the port is closed or its line is lost and nothing is held. Bytes RxComm
 * took are not handed out here either. */
LINKPORT_API int SendComm(const uint8_t* data, int length);
LINKPORT_API int ReadComm(uint8_t* buffer, int capacity, uint32_t timeoutMs);
/* The text of the library's last failure (device path and the system's reason), for the
 * caller's own message; "" when there was none. Returns the length written without NUL. */
LINKPORT_API int CommLastError(char* buffer, int capacity);
/* Nonzero once the open port's line is gone (hang-up, device removed, I/O error): nothing more
 * goes out or comes in until the port is opened again. `reason` (may be null) gets the system's
 * text. 0 while the line is up or the port is closed. */
LINKPORT_API int CommLineLost(char* reason, int capacity);

#ifdef __cplusplus
}
#endif

#endif
