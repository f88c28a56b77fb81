/*
 * Reads and writes a sensor's settings registers at one station address, each write returning a
 * text a dialog can show. ReadAll fills only the values whose registers answered and rebuilds the
 * bearing coefficients from the four geometry registers. The write methods check their input first
 * and refuse it with a message before anything is sent. Control commands are first put to the user
 * through a callback and then written to the control register as a fixed code.
 */
#include "SensorParams.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Indexed by the ControlCommand value, so the rows must keep that enum's order; each holds the
// question, the code written to kRegControl and the two result texts.
const ControlCommandTexts kControlCommands[] = {
    {"是否保存上述参数!", 11, "保存命令发送成功^_^", "保存命令发送失败!_!"},
    {"是否恢复出厂设置!", 22, "恢复出厂发送成功^_^", "恢复出厂发送失败!_!"},
    {"是否重启传感器!", 33, "复位重启发送成功^_^", "复位重启发送失败!_!"},
};

} // namespace

void SensorParamValues::SetCoefficients(const BearingCoeffs& c) {
    BPFO = c.BPFO;
    BPFI = c.BPFI;
    FTF = c.FTF;
    BSF = c.BSF;
}

const ControlCommandTexts& ControlCommandInfo(ControlCommand c) {
    return kControlCommands[static_cast<int>(c)];
}

std::string FormatCoefficient(float v) {
    if (!std::isfinite(v)) {
        // Non-finite coefficients, such as those a zero diameter gives, are shown as "-".
        return "-";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

SensorParams::SensorParams(BusTransport& bus, int address, uint32_t timeoutMs, Pause pause)
    : m_bus(bus), m_address(static_cast<uint8_t>(address)), m_timeoutMs(timeoutMs),
      m_pause(pause ? std::move(pause) : Pause(SleepMs)) {}

bool SensorParams::Read(uint16_t reg, uint16_t& value) {
    return ReadRegister(m_bus, m_address, reg, m_timeoutMs, value);
}

bool SensorParams::Write(uint16_t reg, uint16_t value) {
    return WriteRegister(m_bus, m_address, reg, value, m_timeoutMs);
}

bool SensorParams::ReadAll(SensorParamValues& v) {
    // Reset first, so nothing from an earlier read survives a register that fails now.
    v = SensorParamValues{};
    uint16_t value = 0;
    bool all = true;
    // Only what answered gets a value: a default would be shown as read and could be written
    // back (a baud code the sensor never had loses contact with it).
    const auto read = [&](uint16_t reg, uint16_t& out) {
        const bool ok = Read(reg, out);
        all = all && ok;
        return ok;
    };
    if (read(kRegBaudCode, value)) {
        // The sensor's code 1 becomes selector index 0; WriteBaud adds the 1 back.
        v.baudSel = static_cast<int>(value) - 1;
    }
    // The address this object talks to, not a register that was read.
    v.newAddr = m_address;
    // A 50 ms pause through m_pause, a sleep unless the constructor got another Pause.
    m_pause(50);
    if (read(kRegBaseFreq, value)) {
        // Stored in hundredths: 5000 reads as 50.0 Hz.
        v.baseFreq = static_cast<float>(value / 100.0);
    }

    BearingRegisters regs;
    // Each register is still read after one fails, so the result reports any failure while the
    // others keep their values.
    const bool z = read(kRegBearingZ, regs.z);
    const bool d = read(kRegBearingd, regs.d);
    const bool D = read(kRegBearingD, regs.D);
    const bool angle = read(kRegBearingAngle, regs.angle);
    if (read(kRegBladeLF, value)) {
        v.LF = value;
    }
    // Coefficients come only from a complete set of geometry registers; e.g. Z 8, d 25.00, D
    // 100.00 and angle 0 give FTF 0.375 and BPFO 3.0.
    if (z && d && D && angle) {
        const BearingGeometry g = DecodeEquivalentGeometry(regs);
        v.SetCoefficients(BearingCoefficients(g.Z, g.d, g.D, g.angleRad));
    }
    return all;
}

std::string SensorParams::WriteBaud(int baudSel) {
    if (baudSel < 0 || baudSel >= static_cast<int>(SensorBaudTable.size())) {
        return "请先选择波特率";
    }
    return Write(kRegBaudCode, static_cast<uint16_t>(baudSel + 1)) ? "修改波特率成功^_^"
                                                                   : "修改波特率失败!_!";
}

std::string SensorParams::WriteStationAddress(unsigned newAddr) {
    if (newAddr < kMinStationAddress || newAddr > kMaxStationAddress) {
        return "地址只能在【1-240】内，请修改重试!";
    }
    return Write(kRegStationAddress, static_cast<uint16_t>(newAddr)) ? "修改传感器地址成功^_^"
                                                                     : "修改传感器地址失败!_!";
}

std::string SensorParams::WriteBaseFreq(std::optional<float> hz) {
    // Written as a negated range test so that a NaN typed into the edit is refused too.
    if (!hz || !(*hz >= 0.1 && *hz <= 100.0)) {
        return "基础转频只能在【0.1 - 100.0 Hz】内，请修改重试!";
    }
    // Truncated to hundredths: 12.345 Hz is written as 1234, and 100.0 Hz as 10000.
    const auto hundredths = static_cast<long>(*hz * 100);
    return Write(kRegBaseFreq, static_cast<uint16_t>(hundredths)) ? "修改基础转频值成功^_^"
                                                                  : "修改基础转频值失败!_!";
}

std::string SensorParams::WriteRotatingParts(const SensorParamValues& v) {
    // Without finite coefficients and a positive FTF the equivalent bearing has no value;
    // sending it would leave garbage in the sensor. Absurd magnitudes have no integer form at all.
    constexpr float kLimit = 1e9f;
    const auto finite = [](const std::optional<float>& c) { return c && std::isfinite(*c); };
    if (!finite(v.BPFO) || !finite(v.BPFI) || !finite(v.FTF) || !finite(v.BSF) || !v.LF || !(*v.FTF > 0) ||
        *v.FTF > kLimit || std::fabs(*v.BPFO / *v.FTF) > kLimit) {
        return "部件特征参数无效(系数须为有效数字且FTF大于0)，未写入，请修改重试!";
    }
    // Only BPFO and FTF shape the registers; BPFI and BSF are checked but not sent.
    const BearingRegisters regs = EncodeEquivalentGeometry(*v.BPFO, *v.FTF);
    // Every write is attempted even after one fails, so a count below 5 can leave some registers
    // already holding the new values.
    int ok = 0;
    ok += Write(kRegBearingZ, regs.z);
    ok += Write(kRegBearingd, regs.d);
    ok += Write(kRegBearingD, regs.D);
    ok += Write(kRegBearingAngle, regs.angle);
    ok += Write(kRegBladeLF, static_cast<uint16_t>(*v.LF));
    return ok == 5 ? "部件特征参数写入成功^_^" : "部件特征参数写入失败!_!";
}

std::optional<std::string> SensorParams::SendControl(ControlCommand c,
                                                     const std::function<bool(const std::string&)>& ask) {
    // A declined question returns nullopt and nothing is sent.
    if (!ask(ControlCommandInfo(c).question)) {
        return std::nullopt;
    }
    return WriteControl(c);
}

std::string SensorParams::WriteControl(ControlCommand c) {
    const ControlCommandTexts& info = ControlCommandInfo(c);
    return Write(kRegControl, info.value) ? info.success : info.failure;
}
