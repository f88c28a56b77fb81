/*
 * Tests SensorParams, which talks to one sensor address over a BusTransport with a fixed reply
 * timeout. ReadAll reads seven holding registers in turn into the optional fields of
 * SensorParamValues and reports whether all of them answered. The single writes check their input,
 * send at most one write request and return the prompt to show. WriteRotatingParts sends the
 * bearing as an equivalent zero-angle geometry, plus LF, to registers 188 to 192. SendControl asks
 * a question first and writes a command code to register 160 only on a yes; FakeSensorBus keeps
 * the register values so every write can be read back.
 */
#include "SensorParams.h"
#include "Bearing.h"
#include "FakeSensorBus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>

namespace {

constexpr uint8_t kAddr = 7;

struct ParamsFixture : ::testing::Test {
    FakeSensorBus bus;
    // The sensor sits at address 7 with a 300 ms wait per request; the int callback does nothing
    // here.
    SensorParams params{bus, kAddr, 300, [](int) {}};

    void SetUp() override {
        // Line and sensor are both at 9600, since at any other rate the fake sensor stays silent.
        bus.SetLine(9600);
        bus.sensors[kAddr].baud = 9600;
    }
    // operator[] creates a register holding 0, so every unset register answers zero.
    uint16_t& Reg(uint16_t r) { return bus.sensors[kAddr].regs[r]; }
};

TEST_F(ParamsFixture, ReadAllFillsTheFieldsFromTheRegisters) {
    Reg(kRegBaudCode) = 4;
    Reg(kRegBaseFreq) = 2550;
    Reg(kRegBearingZ) = 12;
    Reg(kRegBearingd) = 1857;
    Reg(kRegBearingD) = 10000;
    Reg(kRegBearingAngle) = 0;
    Reg(kRegBladeLF) = 31;
    SensorParamValues v;
    EXPECT_TRUE(params.ReadAll(v));
    // Baud code 4 is list entry 3: the selection is the code minus one.
    EXPECT_EQ(v.baudSel, 3);
    // newAddr comes from the dialog's own address; register 162 is not among the reads.
    EXPECT_EQ(v.newAddr, kAddr);
    // Register 168 holds hundredths of a hertz, so 2550 is 25.5 Hz.
    EXPECT_FLOAT_EQ(v.baseFreq.value(), 25.5f);
    EXPECT_EQ(v.LF, 31u);
    // Bearing diameters are stored in hundredths: 1857 and 10000 become 18.57 and 100, at angle 0.
    const BearingCoeffs c = BearingCoefficients(12, 18.57, 100, 0);
    EXPECT_FLOAT_EQ(v.BPFO.value(), c.BPFO);
    EXPECT_FLOAT_EQ(v.FTF.value(), c.FTF);
    // Every request went to the dialog's address, in the order of the initial reads.
    std::vector<int> regs;
    for (const auto& s : bus.sent) {
        EXPECT_EQ(s.request[0], kAddr);
        EXPECT_EQ(s.timeoutMs, 300u);
        regs.push_back(s.request[2] << 8 | s.request[3]);
    }
    // The reads go in this order: baud code, base frequency, then Z, d, D, angle and LF.
    EXPECT_EQ(regs, (std::vector<int>{163, 168, 188, 189, 190, 191, 192}));
}

// A field whose register did not answer gets no value (the coefficients need all of 188..191),
// whatever the fields held before; the rest are read as usual.
struct UnansweredCase {
    const char* name;
    std::set<uint16_t> silent;
    // Each flag says whether that field must still hold a value after the read.
    bool baud, freq, coefficients, LF;
};

struct UnansweredReads : ParamsFixture, ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(UnansweredReads, LeaveTheirFieldsWithoutValue) {
    const UnansweredCase& c = GetParam();
    Reg(kRegBaudCode) = 3;
    Reg(kRegBaseFreq) = 2500;
    Reg(kRegBearingD) = 3904;
    Reg(kRegBearingd) = 794;
    Reg(kRegBearingZ) = 9;
    Reg(kRegBladeLF) = 4;
    bus.sensors[kAddr].silentRegs = c.silent;
    SensorParamValues v;
    v.baudSel = 5;
    // Every field starts out filled, so a missing value can only come from ReadAll clearing it.
    v.baseFreq = v.BPFO = v.BPFI = v.FTF = v.BSF = 1.0f;
    v.LF = 1;
    // A single silent register is enough for ReadAll to return false.
    EXPECT_FALSE(params.ReadAll(v));
    // Code 3 gives entry 2; an unanswered baud read leaves kNoBaudSel.
    EXPECT_EQ(v.baudSel, c.baud ? 2 : kNoBaudSel);
    EXPECT_EQ(v.newAddr, kAddr);
    EXPECT_EQ(v.baseFreq, c.freq ? std::optional(25.0f) : std::nullopt);
    for (const auto& coefficient : {v.BPFO, v.BPFI, v.FTF, v.BSF}) {
        EXPECT_EQ(coefficient.has_value(), c.coefficients);
    }
    EXPECT_EQ(v.LF, c.LF ? std::optional(4u) : std::nullopt);
    EXPECT_EQ(bus.sent.size(), 7u) << "every read is tried";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnansweredReads,
    ::testing::Values(
        UnansweredCase{"silentSensor", {163, 168, 188, 189, 190, 191, 192}, false, false, false, false},
        UnansweredCase{"baud", {163}, false, true, true, true},
        UnansweredCase{"frequency", {168}, true, false, true, true},
        UnansweredCase{"oneBearingRegister", {190}, true, true, false, true},
        UnansweredCase{"bladeLF", {192}, true, true, true, false}),
    [](const ::testing::TestParamInfo<UnansweredCase>& i) { return std::string(i.param.name); });

// A sensor that answers zeros has a bearing without diameters: read, but shown as "-".
TEST_F(ParamsFixture, ZeroBearingReadsAsNonFiniteCoefficients) {
    // With no register set, every read answers 0.
    SensorParamValues v;
    EXPECT_TRUE(params.ReadAll(v));
    EXPECT_EQ(v.baudSel, kNoBaudSel) << "code 0 is no entry of the list";
    EXPECT_EQ(v.baseFreq, 0.0f);
    EXPECT_EQ(v.LF, 0u);
    for (const auto& c : {v.BPFO, v.BPFI, v.FTF, v.BSF}) {
        ASSERT_TRUE(c.has_value());
        // Zero diameters give non-finite coefficients, which FormatCoefficient shows as a dash.
        EXPECT_FALSE(std::isfinite(*c));
        EXPECT_EQ(FormatCoefficient(*c), "-");
    }
    EXPECT_EQ(FormatCoefficient(3.58524f), "3.58524");
    // Zero prints as a plain 0 without decimals.
    EXPECT_EQ(FormatCoefficient(0.0f), "0");
}

// One "设置" press: the register it must change (or none when refused) and the prompt.
struct WriteCase {
    const char* name;
    int button;                  // 0 baud, 1 station address, 2 base frequency
    std::optional<double> input; // none: neither read nor entered
    int reg;                     // -1: nothing may be sent
    int value;
    const char* prompt;
};

struct SingleWrites : ParamsFixture, ::testing::WithParamInterface<WriteCase> {};

TEST_P(SingleWrites, ChangeTheRegisterOrSendNothing) {
    const WriteCase& c = GetParam();
    // The three target registers start at 0, so the check below can only see a value that was
    // written.
    Reg(163) = Reg(162) = Reg(168) = 0;
    std::string prompt;
    switch (c.button) {
    case 0:
        // Having no input stands for no selection and is passed as kNoBaudSel.
        prompt = params.WriteBaud(c.input ? static_cast<int>(*c.input) : kNoBaudSel);
        break;
    case 1:
        // Every station-address case supplies a number, so value() has a value here.
        prompt = params.WriteStationAddress(static_cast<unsigned>(c.input.value()));
        break;
    default:
        prompt = params.WriteBaseFreq(c.input ? std::optional(static_cast<float>(*c.input)) : std::nullopt);
        break;
    }
    EXPECT_EQ(prompt, c.prompt);
    if (c.reg < 0) {
        EXPECT_TRUE(bus.sent.empty());
    } else {
        ASSERT_EQ(bus.sent.size(), 1u);
        EXPECT_EQ(bus.sent[0].request,
                  BuildWriteRequest(kAddr, static_cast<uint16_t>(c.reg), static_cast<uint16_t>(c.value)));
        // The fake sensor applied the write, so the register now holds the value.
        EXPECT_EQ(Reg(static_cast<uint16_t>(c.reg)), c.value);
    }
}

// These refusal prompts are shared by several cases; a refused case sends nothing.
constexpr const char* kFreqRange = "基础转频只能在【0.1 - 100.0 Hz】内，请修改重试!";
constexpr const char* kAddrRange = "地址只能在【1-240】内，请修改重试!";
constexpr const char* kChooseBaud = "请先选择波特率";

// Selection n writes baud code n+1 (3 gives 4, 8 gives 9), and 9 is refused. Addresses 1 and 240
// pass but 0 and 241 do not. Frequencies from 0.1 to 100.0 Hz are written in hundredths with the
// rest dropped, so 12.345 gives 1234; 0.09, 100.01, NaN and no entry are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleWrites,
    ::testing::Values(WriteCase{"baud19200", 0, 3, 163, 4, "修改波特率成功^_^"},
                      WriteCase{"baud460800", 0, 8, 163, 9, "修改波特率成功^_^"},
                      WriteCase{"baudNotChosen", 0, std::nullopt, -1, 0, kChooseBaud},
                      WriteCase{"baudBeyondList", 0, 9, -1, 0, kChooseBaud},
                      WriteCase{"addr1", 1, 1, 162, 1, "修改传感器地址成功^_^"},
                      WriteCase{"addr240", 1, 240, 162, 240, "修改传感器地址成功^_^"},
                      WriteCase{"addr0", 1, 0, -1, 0, kAddrRange},
                      WriteCase{"addr241", 1, 241, -1, 0, kAddrRange},
                      WriteCase{"freqLow", 2, 0.1, 168, 10, "修改基础转频值成功^_^"},
                      WriteCase{"freqHigh", 2, 100.0, 168, 10000, "修改基础转频值成功^_^"},
                      WriteCase{"freq25_5", 2, 25.5, 168, 2550, "修改基础转频值成功^_^"},
                      WriteCase{"freqTruncated", 2, 12.345, 168, 1234, "修改基础转频值成功^_^"},
                      WriteCase{"freqBelow", 2, 0.09, -1, 0, kFreqRange},
                      WriteCase{"freqAbove", 2, 100.01, -1, 0, kFreqRange},
                      WriteCase{"freqNaN", 2, NAN, -1, 0, kFreqRange},
                      WriteCase{"freqNotEntered", 2, std::nullopt, -1, 0, kFreqRange}),
    [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

TEST_F(ParamsFixture, WritesToASilentSensorReportFailure) {
    // With no sensor on the bus, every request goes unanswered.
    bus.sensors.clear();
    EXPECT_EQ(params.WriteBaud(2), "修改波特率失败!_!");
    EXPECT_EQ(params.WriteStationAddress(5), "修改传感器地址失败!_!");
    EXPECT_EQ(params.WriteBaseFreq(50), "修改基础转频值失败!_!");
    SensorParamValues v;
    // A valid set, so the rotating-part writes are really sent.
    v.SetCoefficients(BearingCoefficients(9, 7.94, 39.04, 0));
    v.LF = 0;
    EXPECT_EQ(params.WriteRotatingParts(v), "部件特征参数写入失败!_!");
    // The question is answered yes, so the save command goes out and then fails.
    EXPECT_EQ(*params.SendControl(ControlCommand::Save, [](const std::string&) { return true; }),
              "保存命令发送失败!_!");
    // Nine writes: one each for baud, address and frequency, five for registers 188 to 192, and
    // one for the save command.
    EXPECT_EQ(bus.Writes(), 9u) << "each of the five rotating-part writes is attempted";
}

// Coefficients of a 15 degree bearing go to the sensor as an equivalent geometry; reading
// them back keeps BPFO, BPFI and FTF, while BSF follows the equivalent bearing.
TEST_F(ParamsFixture, RotatingPartsWriteAndReadBack) {
    SensorParamValues v;
    // The 15° bearing: 12 balls, d 10, D 52.
    v.SetCoefficients(BearingCoefficients(12, 10.0f, 52.0f, DegreesToRadians(15.0f)));
    v.LF = 7;
    EXPECT_EQ(params.WriteRotatingParts(v), "部件特征参数写入成功^_^");
    // The registers hold Z, then d scaled against D = 10000, angle 0, then LF.
    EXPECT_EQ(Reg(188), 12);
    EXPECT_EQ(Reg(189), 1857);
    EXPECT_EQ(Reg(190), 10000);
    EXPECT_EQ(Reg(191), 0);
    EXPECT_EQ(Reg(192), 7);

    SensorParamValues back;
    ASSERT_TRUE(params.ReadAll(back));
    EXPECT_NEAR(*back.BPFO, *v.BPFO, 0.001);
    EXPECT_NEAR(*back.BPFI, *v.BPFI, 0.001);
    EXPECT_NEAR(*back.FTF, *v.FTF, 0.0001);
    EXPECT_NEAR(*back.BSF, 2.600, 0.001);
    // The equivalent bearing keeps BPFO + BPFI equal to the ball count, 12.
    EXPECT_NEAR(*back.BPFO + *back.BPFI, 12, 1e-4);
    EXPECT_EQ(back.LF, 7u);
}

// Each case spoils one field of a set that would be written.
TEST_F(ParamsFixture, RotatingPartsWithoutUsableFieldsSendNothing) {
    // This single prompt answers every spoiled set.
    const char* refusal = "部件特征参数无效(系数须为有效数字且FTF大于0)，未写入，请修改重试!";
    const std::pair<const char*, void (*)(SensorParamValues&)> cases[] = {
        {"bearing without diameters",
         [](SensorParamValues& v) { v.SetCoefficients(BearingCoefficients(0, 0, 0, 0)); }},
        {"FTF zero", [](SensorParamValues& v) { v.FTF = 0.0f; }},
        {"FTF negative", [](SensorParamValues& v) { v.FTF = -0.4f; }},
        {"BPFO infinite", [](SensorParamValues& v) { v.BPFO = INFINITY; }},
        {"BPFO empty", [](SensorParamValues& v) { v.BPFO.reset(); }},
        {"BPFI empty", [](SensorParamValues& v) { v.BPFI.reset(); }},
        {"FTF empty", [](SensorParamValues& v) { v.FTF.reset(); }},
        {"BSF empty", [](SensorParamValues& v) { v.BSF.reset(); }},
        {"LF empty", [](SensorParamValues& v) { v.LF.reset(); }},
    };
    // Each case starts from a valid set (9 balls, 7.94 against 39.04, LF 0) and spoils one field;
    // SCOPED_TRACE names the case that fails.
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        SensorParamValues v;
        v.SetCoefficients(BearingCoefficients(9, 7.94, 39.04, 0));
        v.LF = 0;
        spoil(v);
        EXPECT_EQ(params.WriteRotatingParts(v), refusal);
    }
    // Checked after all nine cases: no request reached the fake bus.
    EXPECT_TRUE(bus.sent.empty());
}

TEST_F(ParamsFixture, ControlCommandsAskFirstAndSendOnlyOnYes) {
    const std::pair<ControlCommand, const char*> commands[] = {
        {ControlCommand::Save, "是否保存上述参数!"},
        {ControlCommand::Factory, "是否恢复出厂设置!"},
        {ControlCommand::Restart, "是否重启传感器!"},
    };
    for (const auto& [cmd, question] : commands) {
        std::string asked;
        // The callback receives the confirmation text and answers no, so SendControl returns no
        // prompt.
        const auto no = params.SendControl(cmd, [&](const std::string& q) {
            asked = q;
            return false;
        });
        EXPECT_EQ(asked, question);
        EXPECT_FALSE(no.has_value());
    }
    // A refused command sends nothing.
    EXPECT_TRUE(bus.sent.empty());

    const auto yes = [](const std::string&) { return true; };
    EXPECT_EQ(*params.SendControl(ControlCommand::Save, yes), "保存命令发送成功^_^");
    // Save writes 11, factory reset 22 and restart 33 to register 160.
    EXPECT_EQ(Reg(160), 11);
    EXPECT_EQ(*params.SendControl(ControlCommand::Factory, yes), "恢复出厂发送成功^_^");
    EXPECT_EQ(Reg(160), 22);
    EXPECT_EQ(*params.SendControl(ControlCommand::Restart, yes), "复位重启发送成功^_^");
    EXPECT_EQ(Reg(160), 33);
}

} // namespace
