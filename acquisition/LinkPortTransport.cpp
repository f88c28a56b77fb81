/*
 * Maps the bus interface onto the serial library's calls one for one. On top of those calls it
 * keeps the line speed last set, turns an open failure into text with a permission check, and
 * hands the lost line's reason back as a string.
 */
#include "LinkPortTransport.h"

#include "linkport.h"

#include <cerrno>
#include <unistd.h>

int LinkPortTransport::Send(const uint8_t* data, int length, uint32_t timeoutMs) {
    return TxComm(data, length, timeoutMs);
}

int LinkPortTransport::Receive(uint8_t* buffer, int capacity) {
    return RxComm(buffer, capacity);
}

int LinkPortTransport::WaitMore(uint32_t timeoutMs) {
    return WaitComm(timeoutMs);
}

bool LinkPortTransport::SendRequest(const uint8_t* data, int length, uint32_t timeoutMs) {
    (void)timeoutMs; // the requester waits for the reply itself, byte by byte
    // A short write counts as not sent, so Transact skips waiting for a reply.
    return SendComm(data, length) == length;
}

int LinkPortTransport::ReadBytes(uint8_t* buffer, int capacity, uint32_t waitMs) {
    return ReadComm(buffer, capacity, waitMs);
}

PortOpenResult LinkPortTransport::OpenPort(const PortTarget& target) {
    if (OpenCommDevice(target.number, target.device.c_str(), target.rs485 ? LINKPORT_RS485 : 0, nullptr)) {
        return PortOpenResult{true, {}};
    }
    char text[512] = {};
    // The buffer starts zeroed, so the reason is the library's text or empty.
    CommLastError(text, sizeof text);
    PortOpenResult failed{false, text};
    // Whether the user may open it at all, as the system judges it for this user.
    failed.denied = access(target.device.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
    return failed;
}

void LinkPortTransport::ConfigureLine(uint32_t baud, uint8_t parity) {
    SetComm(baud, 8, 0, parity);
    // m_line follows SetComm, so Line() reports the speed that wire times and guards are computed
    // from.
    m_line = LineSpeed{baud, parity != 0};
}

void LinkPortTransport::ClosePort() {
    CloseComm();
}

bool LinkPortTransport::LineLost(std::string& reason) {
    char text[256] = {};
    // The reason is only touched when the line is reported lost.
    if (!CommLineLost(text, sizeof text)) {
        return false;
    }
    reason = text;
    return true;
}
