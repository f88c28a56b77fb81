/*
 * Checks the Modbus RTU framing helpers against fixed bytes: CRC values, the eight-byte read and
 * write requests and the reply length each one expects, the status CheckReply gives each kind of
 * reply, which statuses count as invalid, and the hex text used on log lines. Each parameterised
 * suite passes a lambda that names its cases after the name field, so a failure reports the case
 * by name.
 */
#include "ModbusFrame.h"

#include "FrameBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The CRC is held as a number, while the frame carries it low byte first: the steady request's
// 0x04C4 goes out as C4 04.
struct CrcCase {
    const char* name;
    Bytes data;
    unsigned crc;
};

class Crc : public testing::TestWithParam<CrcCase> {};

TEST_P(Crc, MatchesReferenceVector) {
    const auto& c = GetParam();
    // The length is passed as uint8_t, so every vector here stays well under 256 bytes.
    EXPECT_EQ(ModbusCrc16(c.data.data(), static_cast<uint8_t>(c.data.size())), c.crc);
}

// With no input bytes the CRC keeps its starting value, 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Crc,
    testing::Values(CrcCase{"Ascii123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
                    CrcCase{"SteadyRequest", {0x01, 0x03, 0x00, 0x00, 0x00, 0x16}, 0x04C4},
                    CrcCase{"WriteRequest", {0x01, 0x06, 0x00, 0x01, 0x00, 0x02}, 0xCB59},
                    CrcCase{"Empty", {}, 0xFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

// The request is compared whole against its eight wire bytes, and replyLength is the size of the
// full normal reply that request should get.
struct RequestCase {
    const char* name;
    ModbusRequest request;
    ModbusRequest wire;
    std::size_t replyLength;
};

class Request : public testing::TestWithParam<RequestCase> {};

TEST_P(Request, BuildsTheWireBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(c.request, c.wire);
    EXPECT_EQ(ExpectedReplyLength(c.request), c.replyLength);
}

// A read of n registers expects 5 + 2n bytes (address, function, byte count, data, CRC): 22 gives
// 49, 8 gives 21, 2 gives 9 and 1 gives 7. The write expects its own 8 bytes echoed back.
INSTANTIATE_TEST_SUITE_P(
    Wire, Request,
    testing::Values(
        RequestCase{
            "Steady", BuildReadRequest(1, 0x0000, 22), {0x01, 0x03, 0x00, 0x00, 0x00, 0x16, 0xC4, 0x04}, 49},
        RequestCase{
            "Spectrum", BuildReadRequest(1, 0x0080, 8), {0x01, 0x03, 0x00, 0x80, 0x00, 0x08, 0x45, 0xE4}, 21},
        RequestCase{
            "MaxOrder", BuildReadRequest(1, 0x007A, 2), {0x01, 0x03, 0x00, 0x7A, 0x00, 0x02, 0xE5, 0xD2}, 9},
        RequestCase{
            "Probe", BuildReadRequest(1, 0x0001, 1), {0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0xD5, 0xCA}, 7},
        RequestCase{
            "Write", BuildWriteRequest(1, 0x0001, 2), {0x01, 0x06, 0x00, 0x01, 0x00, 0x02, 0x59, 0xCB}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
    const char* name;
    ModbusRequest request;
    Bytes reply;
    std::size_t expected; // 0: the request's own expected length
    ReplyStatus status;
};

class Reply : public testing::TestWithParam<ReplyCase> {};

TEST_P(Reply, IsJudged) {
    const auto& c = GetParam();
    // A zero expected length falls back to the request's own length, so only a case that sets a
    // different figure overrides it.
    const std::size_t expected = c.expected ? c.expected : ExpectedReplyLength(c.request);
    // On a mismatch, the name of the status actually returned is printed next to the expected one.
    EXPECT_EQ(CheckReply(c.request, c.reply.data(), c.reply.size(), expected), c.status)
        << ReplyStatusName(CheckReply(c.request, c.reply.data(), c.reply.size(), expected));
}

// kProbe reads one register from slave 5 and expects a 7-byte reply. kWrite sets register 168 to
// 2500 and expects that request echoed back.
const ModbusRequest kProbe = BuildReadRequest(5, 0x0001, 1);
const ModbusRequest kWrite = BuildWriteRequest(5, 168, 2500);

// Flipping bit 6 of one byte keeps the length right. At index 6 it hits the probe reply's last CRC
// byte and at index 3 a data byte, and both cases must end as BadCrc.
Bytes Corrupt(Bytes b, std::size_t at) {
    b[at] ^= 0x40;
    return b;
}

// A write reply is a copy of its request, so the echo is the request unchanged.
ModbusRequest EchoOf(ModbusRequest r) {
    return r;
}

Bytes AsBytes(const ModbusRequest& r) {
    return Bytes(r.begin(), r.end());
}

// WithCrc computes the CRC over the changed bytes, so OtherSlave, OtherFunction and WrongByteCount
// reach the field checks with a valid CRC. The 5-byte exception reply, the 4-byte Short and the
// 9-byte Long all differ from the 7 bytes the probe expects and end as WrongLength.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Reply,
    testing::Values(
        ReplyCase{"Good", kProbe, WithCrc({5, 3, 2, 0x01, 0x2C}), 0, ReplyStatus::Ok},
        ReplyCase{"GoodEcho", kWrite, AsBytes(EchoOf(kWrite)), 0, ReplyStatus::Ok},
        ReplyCase{"Nothing", kProbe, {}, 0, ReplyStatus::NoReply},
        ReplyCase{"BadCrc", kProbe, Corrupt(WithCrc({5, 3, 2, 0x01, 0x2C}), 6), 0, ReplyStatus::BadCrc},
        ReplyCase{"NoiseInData", kProbe, Corrupt(WithCrc({5, 3, 2, 0x01, 0x2C}), 3), 0, ReplyStatus::BadCrc},
        ReplyCase{"OtherSlave", kProbe, WithCrc({4, 3, 2, 0x01, 0x2C}), 0, ReplyStatus::WrongAddress},
        ReplyCase{"OtherFunction", kProbe, WithCrc({5, 4, 2, 0x01, 0x2C}), 0, ReplyStatus::WrongFunction},
        ReplyCase{"WrongByteCount", kProbe, WithCrc({5, 3, 4, 0x01, 0x2C}), 0, ReplyStatus::WrongByteCount},
        ReplyCase{"ExceptionReply", kProbe, WithCrc({5, 0x83, 2}), 0, ReplyStatus::WrongLength},
        ReplyCase{"Short", kProbe, {5, 3, 2, 1}, 0, ReplyStatus::WrongLength},
        ReplyCase{"Long", kProbe, WithCrc({5, 3, 4, 0, 1, 0, 2}), 0, ReplyStatus::WrongLength},
        // A chunk cut by the receive capacity: 25 bytes asked as 21 for the 9-byte read.
        ReplyCase{"CutChunk", BuildReadRequest(1, 0x007A, 2), Bytes(21, 0x11), 0, ReplyStatus::WrongLength},
        ReplyCase{"EchoOtherValue", kWrite, AsBytes(BuildWriteRequest(5, 168, 2501)), 0,
                  ReplyStatus::EchoMismatch},
        ReplyCase{"EchoOtherRegister", kWrite, AsBytes(BuildWriteRequest(5, 169, 2500)), 0,
                  ReplyStatus::EchoMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the statuses reached once a reply of the right length arrived count as invalid here. Ok,
// silence and a wrong length do not.
TEST(Reply, InvalidOnlyWhenLengthWasRight) {
    EXPECT_FALSE(IsInvalidReply(ReplyStatus::Ok));
    EXPECT_FALSE(IsInvalidReply(ReplyStatus::NoReply));
    EXPECT_FALSE(IsInvalidReply(ReplyStatus::WrongLength));
    EXPECT_TRUE(IsInvalidReply(ReplyStatus::BadCrc));
    EXPECT_TRUE(IsInvalidReply(ReplyStatus::EchoMismatch));
}

// Each byte becomes two uppercase hex digits followed by a blank, so four bytes give twelve
// characters. A length of zero gives an empty string.
TEST(FormatHex, UppercaseTwoDigitsEachFollowedByBlank) {
    const uint8_t bytes[] = {0x01, 0x03, 0x0A, 0xFF};
    EXPECT_EQ(FormatHex(bytes, 4), "01 03 0A FF ");
    EXPECT_EQ(FormatHex(bytes, 0), "");
}

} // namespace
