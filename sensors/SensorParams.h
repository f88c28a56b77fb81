// Reading and writing a sensor's configuration registers: the logic behind the parameter dialog.
#pragma once

#include "Bearing.h"
#include "BusTransport.h"
#include "RegisterMap.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

constexpr unsigned kMinStationAddress = 1;
constexpr unsigned kMaxStationAddress = 240;

constexpr int kNoBaudSel = -1; // the baud list without a selection

// The dialog's fields. A field without a value was neither read from the sensor nor entered:
// it shows empty and is never written. A coefficient may also hold a non-finite value (a read
// bearing of diameter 0), shown as "-".
struct SensorParamValues {
    int baudSel = kNoBaudSel;
    unsigned newAddr = 0;
    std::optional<float> baseFreq;
    std::optional<float> BPFO;
    std::optional<float> BPFI;
    std::optional<float> FTF;
    std::optional<float> BSF;
    std::optional<unsigned> LF;

    void SetCoefficients(const BearingCoeffs& c);
};

enum class ControlCommand { Save, Factory, Restart };

struct ControlCommandTexts {
    const char* question;
    uint16_t value; // written to register 160
    const char* success;
    const char* failure;
};
const ControlCommandTexts& ControlCommandInfo(ControlCommand c);

// Text of a coefficient edit: six significant digits, "-" when it has no finite value.
std::string FormatCoefficient(float v);

// Said once when the dialog's reads did not all answer.
constexpr const char* kReadFailedPrompt = "读取传感器参数失败，请检查传感器连接!";

class SensorParams {
  public:
    using Pause = std::function<void(int ms)>;
    // All requests go to `address` (low 8 bits), also after its station address was changed.
    SensorParams(BusTransport& bus, int address, uint32_t timeoutMs, Pause pause = {});

    // Reads 163, 168, 188..191 and 192 into a fresh set of fields; a field whose register did
    // not answer is left without a value (the coefficients need all of 188..191). The station
    // address field gets the current address. False when any read failed.
    bool ReadAll(SensorParamValues& v);

    // Each returns the prompt to show. Refusals send nothing; so does a field without a value.
    std::string WriteBaud(int baudSel);
    std::string WriteStationAddress(unsigned newAddr);
    std::string WriteBaseFreq(std::optional<float> hz);
    // Registers 188..192 from BPFO, FTF and LF; refused unless LF and the four coefficients have
    // values, the coefficients are finite and FTF > 0.
    std::string WriteRotatingParts(const SensorParamValues& v);
    // Asks first; on "no" nothing is sent and there is nothing to show.
    std::optional<std::string> SendControl(ControlCommand c,
                                           const std::function<bool(const std::string&)>& ask);
    // Writes the command without asking (the question was answered before).
    std::string WriteControl(ControlCommand c);

  private:
    bool Read(uint16_t reg, uint16_t& value);
    bool Write(uint16_t reg, uint16_t value);

    BusTransport& m_bus;
    uint8_t m_address;
    uint32_t m_timeoutMs;
    Pause m_pause;
};
