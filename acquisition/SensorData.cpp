/*
 * Defines the three register blocks each polling tick reads and turns their replies into
 * SensorData fields. DecodeBlock writes one reply's registers into a scratch record, and CopyBlock
 * moves only that block's fields into the stored record. That way, a failed block leaves its
 * previous values in place.
 */
#include "SensorData.h"

#include "ModbusFrame.h"
#include "RegisterMap.h"

// Accepted lengths follow 5 + 2 × count bytes (address, function, byte count, data, CRC): 22
// registers give 49, 8 give 21, 2 give 9.
const std::array<PollBlock, 3> PollBlocks = {{
    {PollBlockKind::Steady, "稳态数据", kRegSteadyFirst, kRegSteadyCount, 49},
    {PollBlockKind::Spectrum, "频谱数据", kRegSpectrumFirst, kRegSpectrumCount, 21},
    {PollBlockKind::MaxOrder, "Z轴最高阶", kRegMaxOrderFirst, kRegMaxOrderCount, 9},
}};

namespace {

// Scaled in double precision, then stored as float.
float Scaled(unsigned raw, double scale) {
    // For example, raw 1234 at 0.01 gives 12.34, rounded only when stored as float.
    return static_cast<float>(raw * scale);
}

} // namespace

void DecodeSteady(const uint8_t* reply, SensorData& out) {
    out.Xvel = Scaled(ReplyRegister(reply, 0), 0.01);
    out.Yvel = Scaled(ReplyRegister(reply, 1), 0.01);
    out.Zvel = Scaled(ReplyRegister(reply, 2), 0.01);
    // Temperature alone is read as signed: raw 0xFF9C becomes -100 and is stored as -1.00.
    out.Temp = static_cast<float>(static_cast<int16_t>(ReplyRegister(reply, 3)) * 0.01);
    out.Xacc = Scaled(ReplyRegister(reply, 4), 0.01);
    out.Yacc = Scaled(ReplyRegister(reply, 5), 0.01);
    out.Zacc = Scaled(ReplyRegister(reply, 6), 0.01);
    // Displacement is stored unscaled; registers 7 to 18 of the block are not decoded.
    out.Xdisp = Scaled(ReplyRegister(reply, 19), 1.0);
    out.Ydisp = Scaled(ReplyRegister(reply, 20), 1.0);
    out.Zdisp = Scaled(ReplyRegister(reply, 21), 1.0);
}

void DecodeSpectrum(const uint8_t* reply, SensorData& out) {
    for (std::size_t k = 0; k < out.Spectrum.size(); ++k) {
        // Block register k goes to spectrum slot k, for k from 0 to 7.
        out.Spectrum[k] = Scaled(ReplyRegister(reply, k), 0.01);
    }
}

void DecodeMaxOrder(const uint8_t* reply, SensorData& out) {
    // For example, raw 35 gives order 3.5.
    out.MaxOrder = Scaled(ReplyRegister(reply, 0), 0.1);
    out.MaxOrderEnergy = Scaled(ReplyRegister(reply, 1), 0.01);
}

void DecodeBlock(PollBlockKind kind, const uint8_t* reply, SensorData& out) {
    switch (kind) {
    case PollBlockKind::Steady:
        DecodeSteady(reply, out);
        break;
    case PollBlockKind::Spectrum:
        DecodeSpectrum(reply, out);
        break;
    case PollBlockKind::MaxOrder:
        DecodeMaxOrder(reply, out);
        break;
    }
}

void CopyBlock(PollBlockKind kind, const SensorData& from, SensorData& to) {
    switch (kind) {
    case PollBlockKind::Steady:
        to.Xvel = from.Xvel;
        to.Yvel = from.Yvel;
        to.Zvel = from.Zvel;
        to.Temp = from.Temp;
        to.Xacc = from.Xacc;
        to.Yacc = from.Yacc;
        to.Zacc = from.Zacc;
        to.Xdisp = from.Xdisp;
        to.Ydisp = from.Ydisp;
        to.Zdisp = from.Zdisp;
        break;
    case PollBlockKind::Spectrum:
        to.Spectrum = from.Spectrum;
        break;
    case PollBlockKind::MaxOrder:
        to.MaxOrder = from.MaxOrder;
        to.MaxOrderEnergy = from.MaxOrderEnergy;
        break;
    }
}
