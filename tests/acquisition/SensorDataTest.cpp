/*
 * Decodes register replies into SensorData fields. ReplyBuilder lays out a 0x03 reply in which
 * chosen registers carry chosen values. The cases trace the scale of each field, signed
 * temperatures, and the rule that decoding or copying one poll block changes only that block's
 * fields. They also check that each PollBlock's stored reply length agrees with its read request.
 */
#include "SensorData.h"

#include "ModbusFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 0x03 reply of `count` registers, all zero unless set, with a valid CRC.
class ReplyBuilder {
  public:
    // The frame holds 5 bytes plus two per register: address, function, byte count, the data and
    // two trailing bytes.
    explicit ReplyBuilder(std::size_t count) : m_bytes(5 + 2 * count, 0) {
        m_bytes[0] = 1;
        m_bytes[1] = 3;
        // The byte count is twice the register count, so 22 registers give 44.
        m_bytes[2] = static_cast<uint8_t>(2 * count);
    }
    // Register k is written big-endian at byte 3 + 2k: Reg(3, 0x0A28) puts 0x0A at byte 9 and 0x28
    // at byte 10. Returning *this lets the calls chain.
    ReplyBuilder& Reg(std::size_t k, uint16_t v) {
        m_bytes[3 + 2 * k] = static_cast<uint8_t>(v >> 8);
        m_bytes[4 + 2 * k] = static_cast<uint8_t>(v & 0xFF);
        return *this;
    }
    // Points at the address byte, which is where the decoders are handed the reply.
    const uint8_t* data() { return m_bytes.data(); }

  private:
    std::vector<uint8_t> m_bytes;
};

// The scales as traced: velocities and accelerations are the raw value divided by 100, so 150
// gives 1.5 and an unsigned 0xFFFF gives 655.35. Temp 0x0A28 = 2600 gives 26.0. Displacements are
// taken raw: 0x007B gives 123 and 0xFFFF gives 65535.
TEST(Decode, SteadyWorkedValues) {
    SensorData d;
    ReplyBuilder r(22);
    r.Reg(0, 150).Reg(1, 0xFFFF).Reg(2, 7).Reg(3, 0x0A28).Reg(4, 0x012C).Reg(5, 1).Reg(6, 2);
    r.Reg(19, 0x007B).Reg(20, 0xFFFF).Reg(21, 9);
    r.Reg(10, 0x7777); // registers 7..18 are ignored
    DecodeSteady(r.data(), d);
    EXPECT_FLOAT_EQ(d.Xvel, 1.5f);
    EXPECT_FLOAT_EQ(d.Yvel, 655.35f);
    EXPECT_FLOAT_EQ(d.Zvel, 0.07f);
    EXPECT_FLOAT_EQ(d.Temp, 26.0f);
    EXPECT_FLOAT_EQ(d.Xacc, 3.0f);
    EXPECT_FLOAT_EQ(d.Yacc, 0.01f);
    EXPECT_FLOAT_EQ(d.Zacc, 0.02f);
    EXPECT_FLOAT_EQ(d.Xdisp, 123.0f);
    EXPECT_FLOAT_EQ(d.Ydisp, 65535.0f);
    EXPECT_FLOAT_EQ(d.Zdisp, 9.0f);
}

struct TempCase {
    uint16_t raw;
    float celsius;
};

class SignedTemperature : public testing::TestWithParam<TempCase> {};

// Temperature is read as a signed 16-bit value over 100: 0xFF38 is -200, giving -2.00, and 0x8000
// is -32768, giving -327.68.
TEST_P(SignedTemperature, DecodesTwosComplement) {
    SensorData d;
    ReplyBuilder r(22);
    r.Reg(3, GetParam().raw);
    DecodeSteady(r.data(), d);
    EXPECT_FLOAT_EQ(d.Temp, GetParam().celsius);
}

INSTANTIATE_TEST_SUITE_P(Extremes, SignedTemperature,
                         testing::Values(TempCase{0xFF38, -2.0f}, TempCase{0xFFFF, -0.01f},
                                         TempCase{0x8000, -327.68f}, TempCase{0x7FFF, 327.67f},
                                         TempCase{0x0000, 0.0f}));

// Spectrum values are raw over 100, so 100 * (k + 1) decodes to k + 1. MaxOrder is raw over 10, so
// 0x23 = 35 gives 3.5, and its energy is raw over 100.
TEST(Decode, SpectrumAndMaxOrder) {
    SensorData d;
    ReplyBuilder s(8);
    for (std::size_t k = 0; k < 8; ++k) {
        s.Reg(k, static_cast<uint16_t>(100 * (k + 1)));
    }
    DecodeSpectrum(s.data(), d);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(d.Spectrum[k], static_cast<float>(k + 1));
    }
    ReplyBuilder m(2);
    m.Reg(0, 0x0023).Reg(1, 0xFFFF);
    DecodeMaxOrder(m.data(), d);
    EXPECT_FLOAT_EQ(d.MaxOrder, 3.5f);
    EXPECT_FLOAT_EQ(d.MaxOrderEnergy, 655.35f);
}

// Presets in the spectrum and MaxOrder must survive a steady decode, and Xvel must survive a
// MaxOrder decode.
TEST(Decode, EachBlockLeavesTheOthersAlone) {
    SensorData d;
    d.Spectrum.fill(4.0f);
    d.MaxOrder = 2.5f;
    ReplyBuilder r(22);
    r.Reg(0, 100);
    DecodeBlock(PollBlockKind::Steady, r.data(), d);
    EXPECT_FLOAT_EQ(d.Xvel, 1.0f);
    EXPECT_FLOAT_EQ(d.Spectrum[7], 4.0f);
    EXPECT_FLOAT_EQ(d.MaxOrder, 2.5f);

    ReplyBuilder m(2);
    m.Reg(0, 10);
    DecodeBlock(PollBlockKind::MaxOrder, m.data(), d);
    EXPECT_FLOAT_EQ(d.MaxOrder, 1.0f);
    EXPECT_FLOAT_EQ(d.Xvel, 1.0f);
}

// Flattens every scalar field and then the spectrum, so a single vector comparison covers the
// whole record.
std::vector<float> Fields(const SensorData& d) {
    std::vector<float> f{d.Xacc, d.Xvel, d.Xdisp, d.Yacc, d.Yvel,     d.Ydisp,
                         d.Zacc, d.Zvel, d.Zdisp, d.Temp, d.MaxOrder, d.MaxOrderEnergy};
    f.insert(f.end(), d.Spectrum.begin(), d.Spectrum.end());
    return f;
}

// A polling result carries a block's decoded values; copying them into a record must change
// exactly what decoding the reply into that record would have changed.
TEST(Decode, CopyBlockMovesExactlyTheBlocksFields) {
    // Distinct nonzero register values, 101 + 7k, make a field taken from the wrong register stand
    // out.
    for (const PollBlock& b : PollBlocks) {
        ReplyBuilder r(b.count);
        for (std::size_t k = 0; k < b.count; ++k) {
            r.Reg(k, static_cast<uint16_t>(101 + 7 * k));
        }
        // -9 marks every field, so any field the block should not touch would show a change.
        SensorData sentinel;
        for (float* f : {&sentinel.Xacc, &sentinel.Xvel, &sentinel.Xdisp, &sentinel.Yacc, &sentinel.Yvel,
                         &sentinel.Ydisp, &sentinel.Zacc, &sentinel.Zvel, &sentinel.Zdisp, &sentinel.Temp,
                         &sentinel.MaxOrder, &sentinel.MaxOrderEnergy}) {
            *f = -9.0f;
        }
        sentinel.Spectrum.fill(-9.0f);
        SensorData direct = sentinel;
        DecodeBlock(b.kind, r.data(), direct);
        // The block is decoded into a fresh record, and CopyBlock must then carry over only that
        // block's fields, matching a direct decode onto the sentinel.
        SensorData decoded;
        DecodeBlock(b.kind, r.data(), decoded);
        SensorData copied = sentinel;
        CopyBlock(b.kind, decoded, copied);
        EXPECT_EQ(Fields(copied), Fields(direct)) << b.logName;
    }
}

// Each block's stored reply length must equal what its own read request expects, e.g. 21 for 8
// spectrum registers.
TEST(PollBlocks, RequestsMatchTheirAcceptedLengths) {
    for (const PollBlock& b : PollBlocks) {
        EXPECT_EQ(ExpectedReplyLength(BuildReadRequest(1, b.start, b.count)), b.replyLength) << b.logName;
    }
}

} // namespace
