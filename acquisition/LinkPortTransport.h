// The program's bus: requests go through the serial library's one port.
#pragma once

#include "BusTransport.h"

class LinkPortTransport : public BusTransport {
  public:
    int Send(const uint8_t* data, int length, uint32_t timeoutMs) override;
    int Receive(uint8_t* buffer, int capacity) override;
    int WaitMore(uint32_t timeoutMs) override;
    void DiscardStale() override;
    PortOpenResult OpenPort(const PortTarget& target) override;
    void ConfigureLine(uint32_t baud, uint8_t parity) override;
    void ClosePort() override;
    bool LineLost(std::string& reason) override;
};
