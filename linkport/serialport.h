// One serial device on POSIX termios: a reader thread keeps a read outstanding and holds the
// most recent chunk; a sender writes a request and waits for the first chunk of the answer.
#pragma once

#include "linkport.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CSerialPort {
public:
    CSerialPort();
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    bool Open(int nPortNo, RecvNotify notify);
    void Close();
    void Configure(uint32_t baud, uint8_t byteSize, uint8_t stopBits, uint8_t parity);
    void WriteGeneric(const uint8_t* data, int count);
    // Waits for a chunk stored after `seenSeq` was taken; its length, or 0 on time-out.
    int WaitReceive(uint32_t timeoutMs, uint64_t seenSeq);
    int SendAndWait(const uint8_t* data, int count, uint32_t timeoutMs);
    int ReadReceived(uint8_t* dest, int capacity);
    void StoreChunk(const uint8_t* data, int count);
    // "<device>: <reason>" of the last failure, "" when there was none since the last Open.
    std::string LastError() const;

    // Chunk rule of the reader: a read completes at kReadSize bytes, after kIntervalMs of
    // silence that follows at least one byte, or kReadSize x 1 ms + 50 ms after its first byte.
    static constexpr int kReadSize = 512;
    static constexpr int kIntervalMs = 20;
    static constexpr int kReadTotalMs = kReadSize * 1 + 50;
    // A write may take count x kWritePerByteMs + kWriteConstantMs.
    static constexpr int kWritePerByteMs = 1;
    static constexpr int kWriteConstantMs = 50;

private:
    static void ReaderThread(CSerialPort* port);
    void ReaderLoop(int shutdownFd);
    void ReportError(const char* callName, int err);
    void Trace(const char* format, int portNo) const;
    bool ApplySettings();
    void SignalShutdown();

    std::atomic<uint32_t> m_nPortNo{1};
    uint32_t m_dwBaudRate = 19200;
    uint8_t m_byByteSize = 8;
    uint8_t m_byStopBits = 0;
    uint8_t m_byParity = 2;
    std::atomic<bool> m_bOpened{false};
    std::atomic<bool> m_bDebug{false};

    std::thread m_hThread;
    // Guards the receive buffer, the chunk sequence and the line state. Recursive because the
    // notification runs under it and may read the chunk out.
    mutable std::recursive_mutex m_csSync;
    std::condition_variable_any m_cvRecv;
    int m_hComm = -1;
    int m_hShutdownEvent = -1; // eventfd: readable once Close wants the reader gone
    std::string m_devicePath;
    RecvNotify m_pfnRecvNotify = nullptr;
    std::vector<uint8_t> m_RecvBuf;
    // Counts stored chunks. A sender takes it before writing, so a reply that completes
    // before the sender starts waiting still wakes it.
    uint64_t m_nChunkSeq = 0;
    // Set by the reader when the device went away (hang-up or read error): nothing more
    // can arrive until the port is opened again.
    bool m_bLineDown = false;

    mutable std::mutex m_errLock;
    std::string m_lastError;
};
