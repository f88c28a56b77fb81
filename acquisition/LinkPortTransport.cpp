#include "LinkPortTransport.h"

#include "linkport.h"

int LinkPortTransport::Send(const uint8_t* data, int length, uint32_t timeoutMs) {
    return TxComm(data, length, timeoutMs);
}

int LinkPortTransport::Receive(uint8_t* buffer, int capacity) { return RxComm(buffer, capacity); }
