// One serial device on POSIX termios: a reader thread keeps a read outstanding and holds the
// most recent chunk; a sender writes a request and waits for the first chunk of the answer.
// Every operation may be called from any thread.
#pragma once

#include "linkport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <linux/serial.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CSerialPort {
  public:
    CSerialPort();
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Port n is the device named by $LINKPORT_COM<n>, else /dev/ttyS<n-1>.
    bool Open(int nPortNo, RecvNotify notify);
    // Opens `device` as port n; `options` are LINKPORT_ flags.
    bool Open(int nPortNo, const std::string& device, int options, RecvNotify notify);
    void Close();
    void Configure(uint32_t baud, uint8_t byteSize, uint8_t stopBits, uint8_t parity);
    // Writes and waits until the bytes have left the line; false when they did not all go.
    bool WriteGeneric(const uint8_t* data, int count);
    // Waits for a chunk stored after `seenSeq` was taken; its length, or 0 on time-out.
    int WaitReceive(uint32_t timeoutMs, uint64_t seenSeq);
    int SendAndWait(const uint8_t* data, int count, uint32_t timeoutMs);
    // Waits until a chunk is held, at most `timeoutMs` after the last request left the line;
    // its length, or -1.
    int WaitNext(uint32_t timeoutMs);
    int ReadReceived(uint8_t* dest, int capacity);
    // Writes without waiting for a reply: `count`, or -1 when not all of it went out.
    int Send(const uint8_t* data, int count);
    // Bytes as they arrived, not yet taken: waits at most `timeoutMs` for one, copies up to
    // `capacity` and takes them. 0 on time-out, -1 when closed or the line is lost.
    int ReadArrived(uint8_t* dest, int capacity, uint32_t timeoutMs);
    void StoreChunk(const uint8_t* data, int count);
    // "<device>: <reason>" of the last failure, "" when there was none since the last Open.
    std::string LastError() const;
    // True while the port is open but its line is gone; `reason` gets the system's text.
    bool LineLost(std::string& reason) const;

    // Chunk rule of the reader: a read completes at kReadSize bytes, after kIntervalMs of
    // silence that follows at least one byte, or kReadSize x 1 ms + 50 ms after its first byte.
    static constexpr int kReadSize = 512;
    static constexpr int kIntervalMs = 20;
    static constexpr int kReadTotalMs = kReadSize * 1 + 50;
    // A write may take count x kWritePerByteMs + kWriteConstantMs.
    static constexpr int kWritePerByteMs = 1;
    static constexpr int kWriteConstantMs = 50;
    // Bytes nobody takes from the arrival stream (a caller that reads chunks only) are kept
    // this far back, so the stream stays bounded; the chunk rule never needs more than kReadSize.
    static constexpr std::size_t kStreamKeep = 4096;
    // Close waits this long for the reader, which can only be held up by the notification.
    static constexpr int kCloseWaitMs = 1000;

  private:
    // One reader thread with the descriptors it watches. Shared with the thread so that a
    // reader Close had to give up on can still close them when it finally ends.
    struct Reader {
        std::thread thread;
        int fd = -1;
        int shutdownFd = -1;
        bool exclusive = false; // TIOCEXCL was set on fd
        bool done = false;      // guarded by m_csSync
        bool orphaned = false;  // guarded by m_csSync: Close gave up waiting; the reader closes its fds
    };

    static void ReaderThread(CSerialPort* port, std::shared_ptr<Reader> reader);
    void ReaderLoop(const Reader& reader);
    void CloseUnlocked();
    bool OnReaderThread() const;
    // `what` goes before the system's text in the caller's message, when the call name alone
    // would not tell the user what failed.
    void ReportError(const char* callName, int err, const char* what = "");
    // The line is gone: nothing more can arrive or leave until the port is opened again.
    void MarkLineDown(int err);
    void SetLastError(const std::string& reason);
    // The reader hands on each read's bytes as they come. Runs under m_csSync.
    void AppendArrived(const uint8_t* data, std::size_t count);
    void Trace(const char* format, int portNo) const;
    bool ApplySettings();

    std::atomic<uint32_t> m_nPortNo{1};
    std::atomic<bool> m_bDebug{false};

    // Lock order: m_csLife, then m_csWrite, then m_csSync, then m_errLock.
    // Open and Close one at a time (they start and stop the reader).
    std::mutex m_csLife;
    // Held by a writer from its look at the descriptor until its bytes have left the line, and
    // by Close while it releases the descriptor: no write ever goes to a closed or reused one.
    std::mutex m_csWrite;
    // Guards everything below. The notification runs outside it.
    mutable std::mutex m_csSync;
    std::condition_variable m_cvRecv;

    uint32_t m_dwBaudRate = 19200;
    uint8_t m_byByteSize = 8;
    uint8_t m_byStopBits = 0;
    uint8_t m_byParity = 2;
    bool m_bOpened = false;
    std::shared_ptr<Reader> m_hThread;
    int m_hComm = -1;
    bool m_bExclusive = false; // TIOCEXCL was set on m_hComm
    int m_hShutdownEvent = -1; // eventfd: readable once Close wants the reader gone
    RecvNotify m_pfnRecvNotify = nullptr;
    std::vector<uint8_t> m_RecvBuf;
    // Counts stored chunks. A sender takes it before writing, so a reply that completes
    // before the sender starts waiting still wakes it.
    uint64_t m_nChunkSeq = 0;
    // The last chunk whose notification has returned; a sender wakes on this one.
    uint64_t m_nNotifiedSeq = 0;
    // Every received byte as it arrived, for ReadArrived: the bytes from position m_nTaken to
    // m_nRxTotal (positions count the bytes received since the object was made). A byte is
    // taken once, by ReadArrived or with its chunk by ReadReceived, so no reply is read twice.
    std::vector<uint8_t> m_Arrived;
    uint64_t m_nRxTotal = 0;
    uint64_t m_nTaken = 0;
    uint64_t m_nChunkEnd = 0; // position just past the chunk held in m_RecvBuf
    // Set when the device went away (hang-up, read or write error): nothing more can arrive
    // until the port is opened again. The system's text of why.
    bool m_bLineDown = false;
    std::string m_lostReason;
    // The driver's RS-485 settings before the open asked for RS-485 mode: put back at close.
    std::optional<serial_rs485> m_rs485Before;
    // When the last request had left the line; WaitNext counts from here.
    std::chrono::steady_clock::time_point m_lastSent{};

    mutable std::mutex m_errLock;
    std::string m_devicePath; // guarded by m_errLock: the reader reports errors with it
    std::string m_lastError;
};
