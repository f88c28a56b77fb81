/*
 * Parses the simulator's command line into SimOptions and supplies the usage text describing it.
 * ParseSimOptions walks the arguments once, splits each option value on colons and hands the
 * fields to small number, seconds, parity, line and fault parsers. Faults and held registers are
 * only collected during the walk and attached to sensors afterwards, once the sensor list is
 * final, including the default six. Cross-option rules such as link versus device and unplug
 * versus replug are checked after the walk, so options may come in any order. Every failure
 * returns false with a message in error.
 */
#include "SimOptions.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>

namespace {

// Always returns at least one field: an empty string gives one empty field, "3:" gives "3" and an
// empty field, and "3:delay:50" gives three fields. When find returns npos, substr clamps the
// length, so the last field runs to the end.
std::vector<std::string> SplitColons(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) {
            return parts;
        }
        start = colon + 1;
    }
}

// The whole text must be a decimal long within [min, max]; "+5", " 5", "5ms" and an empty string
// all fail.
bool ParseNumber(const std::string& text, long min, long max, long& out) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end && out >= min && out <= max;
}

// Decimal seconds, 0 to a day, as whole milliseconds.
bool ParseSeconds(const std::string& text, int& ms) {
    // "1.5" gives 1500 ms, rounding half up through + 0.5. The negated range test also rejects
    // NaN.
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, seconds);
    if (r.ec != std::errc() || r.ptr != end || !(seconds >= 0 && seconds <= 86400)) {
        return false;
    }
    ms = static_cast<int>(seconds * 1000 + 0.5);
    return true;
}

// Accepts the lowercase names or their first letter. Case matters, so "Even" fails.
bool ParseParity(const std::string& text, SimParity& out) {
    if (text == "none" || text == "n") {
        out = SimParity::None;
    } else if (text == "odd" || text == "o") {
        out = SimParity::Odd;
    } else if (text == "even" || text == "e") {
        out = SimParity::Even;
    } else {
        return false;
    }
    return true;
}

// BAUD[:PARITY] after the first `skip` fields of `parts`.
bool ParseLine(const std::vector<std::string>& parts, std::size_t skip, uint32_t& baud, SimParity& parity) {
    // Fields past skip are optional, and when they are absent baud and parity keep the caller's
    // values; for --sensor "4" they stay 9600 and even. Only rates that have a baud code are
    // accepted.
    long rate = 0;
    if (parts.size() > skip) {
        if (!ParseNumber(parts[skip], 1, 10000000, rate) || BaudCode(static_cast<uint32_t>(rate)) == 0) {
            return false;
        }
        baud = static_cast<uint32_t>(rate);
    }
    // Parity is parsed only when a field follows the baud, and an empty parity field fails.
    return parts.size() <= skip + 1 || ParseParity(parts[skip + 1], parity);
}

// parts[1] is the kind name; the caller makes sure there are at least two fields.
bool ParseFault(const std::vector<std::string>& parts, Fault& out) {
    static const struct {
        const char* name;
        FaultKind kind;
        bool needsValue;
        int defaultValue;
    } kKinds[] = {{"silent", FaultKind::Silent, false, 0}, {"exception", FaultKind::Exception, false, 0},
                  {"badcrc", FaultKind::BadCrc, false, 0}, {"delay", FaultKind::Delay, true, 0},
                  {"split", FaultKind::Split, true, 0},    {"extra", FaultKind::Extra, false, 2}};
    for (const auto& k : kKinds) {
        if (parts[1] != k.name) {
            continue;
        }
        out.kind = k.kind;
        out.value = k.defaultValue;
        // Without a value field, only kinds that need none succeed, and extra then keeps its
        // default of 2 bytes.
        if (parts.size() == 2) {
            return !k.needsValue;
        }
        long value = 0;
        // A third field is accepted for every kind, within 0 to 60000, and replaces the default. A
        // fourth field fails.
        if (parts.size() != 3 || !ParseNumber(parts[2], 0, 60000, value)) {
            return false;
        }
        out.value = static_cast<int>(value);
        return true;
    }
    return false;
}

} // namespace

// The text states the same ranges the parser enforces, such as addresses 1-247 and the fault
// kinds, so both have to change together.
const char* SimUsage() {
    return "Usage: korvane-sensorsim (--link PATH | --device PATH [--line BAUD[:PARITY]])\n"
           "                         [--sensor ADDR[:BAUD[:PARITY]]]... [--fault ADDR:KIND[:N]]...\n"
           "                         [--set ADDR:REGISTER=VALUE]... [--pace] [--latency MS] [--verbose]\n"
           "                         [--unplug-after SECONDS [--replug-after SECONDS]]\n"
           "\n"
           "Simulates vibration/temperature sensors answering Modbus RTU on one bus.\n"
           "\n"
           "  --link PATH      create a pseudo-terminal and make PATH a symbolic link to it;\n"
           "                   point the program at it with LINKPORT_COM1=PATH\n"
           "  --device PATH    serve a real serial device instead (e.g. a USB RS-485 adapter)\n"
           "  --line BAUD[:P]  line settings in device mode (default: the first sensor's)\n"
           "  --sensor ADDR[:BAUD[:PARITY]]\n"
           "                   a sensor at bus address ADDR (1-247); BAUD 2400, 4800, 9600,\n"
           "                   19200, 38400, 57600, 115200, 230400 or 460800 (default 9600);\n"
           "                   PARITY none, odd or even (default even). Without --sensor: six\n"
           "                   sensors at addresses 1 to 6, 9600 baud, even parity.\n"
           "  --fault ADDR:KIND[:N]\n"
           "                   misbehave on purpose; KIND is one of\n"
           "                     silent       never answer\n"
           "                     exception    answer every request with exception 04\n"
           "                     badcrc       corrupt the reply's CRC\n"
           "                     delay:MS     send the reply MS milliseconds late\n"
           "                     split:MS     send the reply in two halves, MS milliseconds apart\n"
           "                     extra[:N]    append N junk bytes (default 2)\n"
           "  --set ADDR:REGISTER=VALUE\n"
           "                   hold a register of sensor ADDR at VALUE (0-65535, or -32768 to -1\n"
           "                   for a signed register) instead of its simulated reading; e.g.\n"
           "                   --set 3:0=550 holds sensor 3's X velocity at 5.50 mm/s\n"
           "  --pace           send reply bytes at the line's rate (11 bits a byte with parity,\n"
           "                   10 without), as a real line would; a pseudo-terminal otherwise\n"
           "                   delivers a whole reply at once\n"
           "  --latency MS     a sensor's response time before its first reply byte (default 5\n"
           "                   with --pace, else 0)\n"
           "  --unplug-after SECONDS\n"
           "                   with --link: SECONDS after the first request, remove the link and\n"
           "                   close the pseudo-terminal, as when an adapter is pulled out\n"
           "  --replug-after SECONDS\n"
           "                   SECONDS after that, serve a new pseudo-terminal under the same link\n"
           "                   (the sensors keep their settings); without it the link stays away\n"
           "  --verbose        print every request and reply\n"
           "  --help           this text\n"
           "\n"
           "A sensor answers only when the client's baud rate matches its own. On a pseudo-terminal\n"
           "the rate is read back from the terminal settings, but parity cannot be checked there (a\n"
           "pseudo-terminal drops the parity setting), so every parity is heard. Registers: 0-21\n"
           "steady values, 122-123 highest order, 128-135 Z spectrum, 160 control (11 save,\n"
           "22 factory settings, 33 restart: silent for a second), 162 station address, 163 baud\n"
           "code (1=2400 ... 9=460800; address and baud apply after the echo), 168 base rotation\n"
           "frequency, 188-192 rotating-part parameters. In device mode the line keeps its --line\n"
           "settings, so a sensor moved to another rate falls silent there. Stop with Ctrl-C or\n"
           "SIGTERM; the link is removed.\n";
}

bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& out, std::string& error) {
    // out is reset first, so nothing from a previous parse survives.
    out = SimOptions{};
    std::vector<std::pair<long, Fault>> faults;
    std::vector<std::tuple<long, uint16_t, uint16_t>> held; // address, register, value
    std::set<long> addresses;
    std::optional<int> latency;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        // --help ends parsing at once and returns success, skipping every later check.
        if (opt == "--help" || opt == "-h") {
            out.help = true;
            return true;
        }
        if (opt == "--verbose" || opt == "-v") {
            out.verbose = true;
            continue;
        }
        if (opt == "--pace") {
            out.pace = true;
            continue;
        }
        static const std::set<std::string> kWithValue = {"--link",         "--device",       "--line",
                                                         "--sensor",       "--fault",        "--latency",
                                                         "--unplug-after", "--replug-after", "--set"};
        // Each option from here on takes the next argument as its value, even one that starts with
        // "--".
        if (!kWithValue.count(opt)) {
            error = "unknown option " + opt;
            return false;
        }
        if (i + 1 >= args.size()) {
            error = opt + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        const std::vector<std::string> parts = SplitColons(value);
        if (opt == "--link") {
            // Given twice, the later path wins.
            out.link = value;
        } else if (opt == "--latency") {
            long ms = 0;
            if (!ParseNumber(value, 0, 60000, ms)) {
                error = "bad --latency " + value + " (0-60000 ms)";
                return false;
            }
            // Kept as optional so that an explicit 0 can be told apart from the default chosen
            // after the loop.
            latency = static_cast<int>(ms);
        } else if (opt == "--unplug-after" || opt == "--replug-after") {
            int ms = 0;
            if (!ParseSeconds(value, ms)) {
                error = "bad " + opt + " " + value + " (0-86400 seconds)";
                return false;
            }
            (opt == "--unplug-after" ? out.unplugAfterMs : out.replugAfterMs) = ms;
        } else if (opt == "--device") {
            out.device = value;
        } else if (opt == "--line") {
            uint32_t baud = 9600;
            SimParity parity = SimParity::Even;
            // --line takes BAUD[:PARITY] only. A missing parity keeps even, so "19200" gives 19200
            // even.
            if (parts.size() > 2 || !ParseLine(parts, 0, baud, parity)) {
                error = "bad --line " + value;
                return false;
            }
            out.lineBaud = baud;
            out.lineParity = parity;
        } else if (opt == "--sensor") {
            long addr = 0;
            SensorConfig s;
            if (parts.size() > 3 || !ParseNumber(parts[0], 1, 247, addr) ||
                !ParseLine(parts, 1, s.baud, s.parity)) {
                error = "bad --sensor " + value + " (ADDR 1-247[:BAUD[:none|odd|even]])";
                return false;
            }
            // Duplicate addresses among --sensor options are refused. The set holds parsed
            // numbers, so "05" and "5" count as the same address.
            if (!addresses.insert(addr).second) {
                error = "address " + parts[0] + " given twice";
                return false;
            }
            s.address = static_cast<uint8_t>(addr);
            out.sensors.push_back(s);
        } else if (opt == "--set") {
            long addr = 0, reg = 0, v = 0;
            // VALUE follows the first '=' in the second field; "3:0=550" gives address 3, register
            // 0, value 550.
            const std::size_t eq = parts.size() == 2 ? parts[1].find('=') : std::string::npos;
            if (eq == std::string::npos || !ParseNumber(parts[0], 1, 247, addr) ||
                !ParseNumber(parts[1].substr(0, eq), 0, 0xFFFF, reg) ||
                !ParseNumber(parts[1].substr(eq + 1), -32768, 0xFFFF, v)) {
                error = "bad --set " + value + " (ADDR:REGISTER=VALUE, VALUE -32768-65535)";
                return false;
            }
            // Negative values are stored as two's-complement words: -1 becomes 65535 and -32768
            // becomes 32768.
            held.emplace_back(addr, static_cast<uint16_t>(reg), static_cast<uint16_t>(v));
        } else { // --fault
            long addr = 0;
            // Placeholder kind that ParseFault overwrites on success.
            Fault f{FaultKind::Silent, 0};
            if (parts.size() < 2 || !ParseNumber(parts[0], 1, 247, addr) || !ParseFault(parts, f)) {
                error =
                    "bad --fault " + value + " (ADDR:silent|exception|badcrc|delay:MS|split:MS|extra[:N])";
                return false;
            }
            faults.emplace_back(addr, f);
        }
    }
    // Exactly one of --link and --device must be given; both or neither fail.
    if (out.link.empty() == out.device.empty()) {
        error = "give either --link PATH or --device PATH";
        return false;
    }
    if (out.replugAfterMs && !out.unplugAfterMs) {
        error = "--replug-after needs --unplug-after";
        return false;
    }
    if (out.unplugAfterMs && out.link.empty()) {
        error = "--unplug-after needs --link: a real device cannot be pulled out from here";
        return false;
    }
    // The defaults are filled in before faults and held registers are attached, so those options
    // can target addresses 1 to 6 without any --sensor.
    if (out.sensors.empty()) {
        out.sensors = DefaultSensors();
    }
    // An explicit --latency wins; otherwise the latency is kPacedLatencyMs when pacing and 0 when
    // not.
    out.latencyMs = latency.value_or(out.pace ? kPacedLatencyMs : 0);
    for (const auto& [addr, fault] : faults) {
        // Clang 14 cannot capture a structured binding.
        auto it = std::find_if(out.sensors.begin(), out.sensors.end(),
                               [a = addr](const SensorConfig& s) { return s.address == a; });
        if (it == out.sensors.end()) {
            error = "--fault for address " + std::to_string(addr) + ", which has no sensor";
            return false;
        }
        // Faults pile up per sensor in the order given, and Deliver applies them in that order.
        it->faults.push_back(fault);
    }
    for (const auto& [addr, reg, v] : held) {
        auto it = std::find_if(out.sensors.begin(), out.sensors.end(),
                               [a = addr](const SensorConfig& s) { return s.address == a; });
        if (it == out.sensors.end()) {
            error = "--set for address " + std::to_string(addr) + ", which has no sensor";
            return false;
        }
        // A later --set for the same sensor and register overwrites the earlier value.
        it->held[reg] = v;
    }
    return true;
}
