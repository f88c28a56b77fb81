#include "LinkPortTransport.h"

#include "linkport.h"

int LinkPortTransport::Send(const uint8_t* data, int length, uint32_t timeoutMs) {
    return TxComm(data, length, timeoutMs);
}

int LinkPortTransport::Receive(uint8_t* buffer, int capacity) { return RxComm(buffer, capacity); }

int LinkPortTransport::WaitMore(uint32_t timeoutMs) { return WaitComm(timeoutMs); }

void LinkPortTransport::DiscardStale() {
    // The library holds at most one chunk and RxComm empties it whatever the capacity.
    uint8_t scratch[1];
    RxComm(scratch, sizeof scratch);
}

PortOpenResult LinkPortTransport::OpenPort(int portNo) {
    if (OpenComm(portNo, nullptr)) {
        return PortOpenResult{true, {}};
    }
    char text[512] = {};
    CommLastError(text, sizeof text);
    return PortOpenResult{false, text};
}

void LinkPortTransport::ConfigureLine(uint32_t baud, uint8_t parity) { SetComm(baud, 8, 0, parity); }

void LinkPortTransport::ClosePort() { CloseComm(); }
