// The library's exports: thin forwards to the one port object of the process.
#include "linkport.h"
#include "serialport.h"

#include <algorithm>
#include <cstring>

namespace {

// The single port object that every export forwards to; its destructor closes the port when the
// static objects are destroyed.
CSerialPort TheSerialPort;

// Copies `text` NUL-terminated into the caller's buffer; the length written without NUL.
int CopyOut(const std::string& text, char* buffer, int capacity) {
    // A null buffer or no room writes nothing and reports 0, so a caller may pass null to skip the
    // text.
    if (!buffer || capacity <= 0) {
        return 0;
    }
    // One byte is kept for the NUL: with capacity 4 and a 10-byte text, 3 bytes are copied and 3
    // is returned.
    const int n = std::min(capacity - 1, static_cast<int>(text.size()));
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

} // namespace

extern "C" {

int OpenComm(int nPortNo, RecvNotify notify) {
    return TheSerialPort.Open(nPortNo, notify) ? 1 : 0;
}

int OpenCommDevice(int nPortNo, const char* device, int options, RecvNotify notify) {
    // A null device becomes an empty path, which Open refuses with its own error text.
    return TheSerialPort.Open(nPortNo, device ? device : "", options, notify) ? 1 : 0;
}

void CloseComm(void) {
    TheSerialPort.Close();
}

void SetComm(uint32_t baud, uint8_t dataBits, uint8_t stopBits, uint8_t parity) {
    TheSerialPort.Configure(baud, dataBits, stopBits, parity);
}

int TxComm(const uint8_t* data, int length, uint32_t timeoutMs) {
    return TheSerialPort.SendAndWait(data, length, timeoutMs);
}

int RxComm(uint8_t* buffer, int capacity) {
    return TheSerialPort.ReadReceived(buffer, capacity);
}

int SendComm(const uint8_t* data, int length) {
    return TheSerialPort.Send(data, length);
}

int ReadComm(uint8_t* buffer, int capacity, uint32_t timeoutMs) {
    return TheSerialPort.ReadArrived(buffer, capacity, timeoutMs);
}

int WaitComm(uint32_t timeoutMs) {
    return TheSerialPort.WaitNext(timeoutMs);
}

int CommLastError(char* buffer, int capacity) {
    return CopyOut(TheSerialPort.LastError(), buffer, capacity);
}

int CommLineLost(char* reason, int capacity) {
    std::string text;
    if (!TheSerialPort.LineLost(text)) {
        // Writes an empty string into the caller's buffer, so it never keeps an old reason while
        // the line is up or the port is closed.
        CopyOut("", reason, capacity);
        return 0;
    }
    CopyOut(text, reason, capacity);
    return 1;
}

} // extern "C"
