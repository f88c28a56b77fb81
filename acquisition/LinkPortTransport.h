// The program's bus: requests go through the serial library's one port.
#pragma once

#include "BusTransport.h"

// Used as the worker's bus; every override forwards to the serial library.
class LinkPortTransport : public BusTransport {
  public:
    int Send(const uint8_t* data, int length, uint32_t timeoutMs) override;
    int Receive(uint8_t* buffer, int capacity) override;
    int WaitMore(uint32_t timeoutMs) override;
    bool SendRequest(const uint8_t* data, int length, uint32_t timeoutMs) override;
    int ReadBytes(uint8_t* buffer, int capacity, uint32_t waitMs) override;
    // The speed last given to ConfigureLine; before that call baud is 0 and wire times are zero.
    LineSpeed Line() const override { return m_line; }
    PortOpenResult OpenPort(const PortTarget& target) override;
    void ConfigureLine(uint32_t baud, uint8_t parity) override;
    void ClosePort() override;
    bool LineLost(std::string& reason) override;

  private:
    // Written only by ConfigureLine.
    LineSpeed m_line;
};
