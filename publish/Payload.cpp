/*
 * Builds the JSON text of the published messages by hand, appending to a std::string. There are
 * four payloads: a sensor row, an alarm, an acknowledgement and the birth message that describes
 * the station's sensors. Small writers append strings, numbers, letters and keys, and PutKey adds
 * the comma between members. Every payload starts with "{" and opens with PutTimes, which writes a
 * sequence number, epoch milliseconds and local ISO time. Field names and units come from the
 * record slot tables through kRecordOrder, so the order of a row's fields follows that order.
 */
#include "Payload.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <optional>

namespace {

// Shortest text that reads back to the same number (what the table kept, not a rounding of our
// own); JSON has no NaN: a value the sensor did not send is null.
template <class T> void PutNumber(std::string& out, T v) {
    // NaN and infinity both come out as null. This covers any non-finite value, not only a missing
    // reading.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char text[40];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    // to_chars with no precision writes the shortest text that reads back to the same value, so a
    // float of 1.4f gives "1.4" and 80.0 gives "80".
    out.append(text, ec == std::errc() ? end : text);
}

void PutString(std::string& out, const char* s) {
    out += '"';
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        // Only '"', '\\' and bytes below 0x20 are escaped. 0x7f and bytes of multi-byte characters
        // go out unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c); // UTF-8 as it is
        }
    }
    out += '"';
}

// A letter or null when there is none.
void PutLetter(std::string& out, const char* letter) {
    if (*letter) {
        PutString(out, letter);
    } else {
        out += "null";
    }
}

void PutKey(std::string& out, const char* key) {
    // This relies on `out` beginning with one opening character such as "{". Any longer text means
    // a member is already there and needs a comma before the next key.
    if (out.size() > 1) {
        out += ',';
    }
    PutString(out, key);
    out += ':';
}

// The field name of a record slot: its database column stem in lower case ("xacc"). Made once:
// every message of a drain names all of them.
const std::string& FieldName(int slot) {
    // A function-local static is built once, and C++ makes its first initialization thread-safe.
    // `slot` must be in 0..kTrendChannels-1, because operator[] is not bounds-checked.
    static const std::array<std::string, kTrendChannels> names = [] {
        std::array<std::string, kTrendChannels> out;
        for (int i = 0; i < kTrendChannels; ++i) {
            std::string& name = out[static_cast<std::size_t>(i)];
            name = kTrendChannelTable[static_cast<std::size_t>(kRecordOrder[static_cast<std::size_t>(i)])]
                       .columnStem;
            for (char& c : name) {
                if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
        }
        return out;
    }();
    return names[static_cast<std::size_t>(slot)];
}

void PutTimes(std::string& out, int64_t seq, int32_t time, uint16_t ms) {
    PutKey(out, "seq");
    out += std::to_string(seq);
    PutKey(out, "ts");
    out += std::to_string(RowMillis(time, ms));
    PutKey(out, "time");
    PutString(out, LocalIsoTime(time, ms).c_str());
}

// Without boundaries that rise there is no zone to judge against: none is invented.
VibrationZone RowZone(const TrendSample& s, const ZoneLimits& limits) {
    float worst = kNoValue;
    // The worst axis is the largest velocity that has a value. If no axis has one, `worst` stays
    // kNoValue.
    for (const float v : {s.Vel_X, s.Vel_Y, s.Vel_Z}) {
        if (HasValue(v) && (!HasValue(worst) || v > worst)) {
            worst = v;
        }
    }
    return LimitsRise(limits) ? ZoneOf(worst, limits) : VibrationZone::None;
}

// Numbers of a limits text as recorded ("1.40/2.80/4.50", "80.0/-") under `keys`, "-" as null;
// a text of another shape goes out as it is, never dropped.
void PutLimits(std::string& out, const std::string& text, std::initializer_list<const char*> keys) {
    // An empty text means there were no limits at all, and it gives null rather than an object.
    if (text.empty()) {
        out += "null";
        return;
    }
    std::string object = "{";
    std::size_t from = 0;
    std::size_t n = 0;
    for (const char* key : keys) {
        const std::size_t slash = text.find('/', from);
        const bool last = ++n == keys.size();
        // The number of slashes must be exactly one fewer than the number of keys. With keys ab,
        // bc and cd, the text "1.40/2.80" reaches the last key while a slash is still missing, so
        // the whole text goes out as a JSON string.
        if (last != (slash == std::string::npos)) {
            PutString(out, text.c_str());
            return;
        }
        // Tracing "1.40/2.80/4.50": the pieces are "1.40" (from 0), "2.80" (from 5) and "4.50"
        // (from 10 to the end), which give {"ab":1.4,"bc":2.8,"cd":4.5}.
        const std::string piece = text.substr(from, last ? std::string::npos : slash - from);
        from = slash + 1;
        PutKey(object, key);
        if (piece == "-") {
            object += "null";
            continue;
        }
        double v = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        // A piece that is empty or only partly numeric, such as "1.4x", drops the object built so
        // far. The original text goes out instead.
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) {
            PutString(out, text.c_str());
            return;
        }
        PutNumber(object, v);
    }
    out += object + '}';
}

void PutOptional(std::string& out, const std::optional<float>& v) {
    if (v) {
        PutNumber(out, *v);
    } else {
        out += "null";
    }
}

// The fields' units as SI text a machine can parse, by channel; the pages keep their own texts
// ("m/ss", "℃").
constexpr std::array<const char*, kTrendChannels> kSiUnits = {"degC", "m/s^2", "m/s^2", "m/s^2", "mm/s",
                                                              "mm/s", "mm/s",  "um",    "um",    "um"};

// What a subscriber cannot learn elsewhere: the sensors do not say how they detect velocity.
constexpr const char* kVelocityStatement =
    "{\"detection\":\"unstated\",\"zones_assume\":\"rms\",\"note\":\"The sensors' register map does not "
    "state whether velocity is RMS or peak; the zones assume RMS, as ISO 10816-3 does.\"}";

std::string SensorBirth(int n, unsigned address, const AlarmSettings& a) {
    std::string one = "{";
    PutKey(one, "sensor");
    one += std::to_string(n + 1);
    PutKey(one, "address");
    one += std::to_string(address);
    PutKey(one, "group");
    PutString(one, MachineGroupName(a.group));
    const ZoneLimits limits = a.Limits();
    PutKey(one, "limits");
    one += "{\"ab\":";
    PutNumber(one, limits.ab);
    one += ",\"bc\":";
    PutNumber(one, limits.bc);
    one += ",\"cd\":";
    PutNumber(one, limits.cd);
    one += '}';
    PutKey(one, "dead_band");
    PutNumber(one, a.deadBand);
    PutKey(one, "on_delay");
    one += std::to_string(a.onDelay);
    PutKey(one, "off_delay");
    one += std::to_string(a.offDelay);
    PutKey(one, "temp_limits");
    one += "{\"high\":";
    PutOptional(one, a.tempHigh);
    one += ",\"high_high\":";
    PutOptional(one, a.tempHighHigh);
    one += '}';
    PutKey(one, "units");
    one += '{';
    for (int slot = 0; slot < kTrendChannels; ++slot) {
        if (slot) {
            one += ',';
        }
        PutString(one, FieldName(slot).c_str());
        one += ':';
        // kSiUnits is indexed by channel, not by slot, so each unit is looked up through
        // kRecordOrder, just as the field name is.
        PutString(one, kSiUnits[static_cast<std::size_t>(kRecordOrder[static_cast<std::size_t>(slot)])]);
    }
    one += "}}";
    return one;
}

} // namespace

int64_t RowMillis(int32_t time, uint16_t msTime) {
    // The widening happens before the multiplication because seconds times 1000 overflows 32 bits
    // for any time past about 2.1 million seconds. For example, time 5 with msTime 250 gives 5250.
    return static_cast<int64_t>(time) * 1000 + msTime;
}

std::string LocalIsoTime(int32_t time, uint16_t msTime) {
    const time_t t = time;
    struct tm local {};
    // If the time cannot be converted, the result is an empty string, which PutTimes still writes
    // as "".
    if (!localtime_r(&t, &local)) {
        return "";
    }
    char text[48];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // The offset in effect at that instant (summer time included), to the minute.
    const long offset = local.tm_gmtoff;
    // The sign is written separately from the magnitude. An offset of -18000 gives "-05:00" and
    // +19800 gives "+05:30"; any leftover seconds are dropped.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    // msTime % 1000 keeps the fraction at three digits even if msTime holds 1000 or more.
    std::snprintf(text + n, sizeof text - n, ".%03u%c%02ld:%02ld", static_cast<unsigned>(msTime % 1000),
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string SensorPayload(int64_t seq, int32_t rowTime, uint16_t rowMs, const TrendSample& sample,
                          unsigned address, const ZoneLimits& limits) {
    std::string out;
    out.reserve(320); // a full message, without growing on the way
    out += '{';
    PutTimes(out, seq, rowTime, rowMs);
    PutKey(out, "address");
    out += std::to_string(address);
    bool online = false;
    for (int c = 0; c < kTrendChannels; ++c) {
        // A row counts as online when any one channel holds a value, so a sensor that answered
        // with only some channels still counts.
        online = online || HasValue(sample.Value(c));
    }
    PutKey(out, "online");
    out += online ? "true" : "false";
    for (int slot = 0; slot < kTrendChannels; ++slot) {
        PutKey(out, FieldName(slot).c_str());
        // The fields are named and filled slot by slot, and each value is read from its channel
        // through kRecordOrder.
        PutNumber(out, sample.Value(kRecordOrder[static_cast<std::size_t>(slot)]));
    }
    PutKey(out, "zone");
    PutLetter(out, ZoneLetter(RowZone(sample, limits)));
    out += '}';
    return out;
}

std::string AlarmPayload(int64_t seq, const AlarmRecord& alarm) {
    std::string out = "{";
    PutTimes(out, seq, alarm.Time, alarm.msTime);
    PutKey(out, "sensor");
    out += std::to_string(alarm.sensor);
    PutKey(out, "kind");
    PutString(out, AlarmKindCode(alarm.kind));
    PutKey(out, "axis");
    PutLetter(out, AxisLetter(alarm.axis));
    PutKey(out, "left");
    PutLetter(out, ZoneLetter(alarm.left));
    PutKey(out, "zone");
    PutLetter(out, ZoneLetter(alarm.zone));
    PutKey(out, "value");
    PutNumber(out, alarm.value);
    PutKey(out, "limits");
    if (alarm.kind == AlarmKind::Temperature) {
        // Temperature limits have two parts and the other alarms have three. The key list must
        // match the shape the limits text was recorded in, or PutLimits sends that text as a
        // string.
        PutLimits(out, alarm.limits, {"high", "high_high"});
    } else {
        PutLimits(out, alarm.limits, {"ab", "bc", "cd"});
    }
    PutKey(out, "peak");
    PutNumber(out, alarm.peak);
    PutKey(out, "duration");
    PutNumber(out, alarm.duration);
    PutKey(out, "words");
    if (alarm.words.empty()) {
        out += "null";
    } else {
        PutString(out, alarm.words.c_str());
    }
    PutKey(out, "ack_needed");
    out += alarm.ackNeeded ? "true" : "false";
    PutKey(out, "ack_ts");
    if (alarm.acknowledged) {
        // The acknowledgement time is whole seconds, so its milliseconds are always 0.
        out += std::to_string(RowMillis(*alarm.acknowledged, 0));
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

std::string AckPayload(int64_t seq, const AlarmRecord& alarm) {
    std::string out = "{";
    // Seq and time here are those of the acknowledgement, and alarm_ts identifies the alarm it
    // answers. When there is no acknowledgement the time written is 0.
    PutTimes(out, seq, alarm.acknowledged.value_or(0), 0);
    PutKey(out, "alarm_ts");
    out += std::to_string(RowMillis(alarm.Time, alarm.msTime));
    PutKey(out, "sensor");
    out += std::to_string(alarm.sensor);
    PutKey(out, "kind");
    PutString(out, AlarmKindCode(alarm.kind));
    PutKey(out, "zone");
    PutLetter(out, ZoneLetter(alarm.zone));
    out += '}';
    return out;
}

std::string BirthPayload(const std::string& program, const std::string& version, double recordIntervalS,
                         const SensorAddresses& addresses,
                         const std::array<AlarmSettings, kSensorCount>& alarm) {
    std::string out = "{";
    PutKey(out, "program");
    PutString(out, program.c_str());
    PutKey(out, "version");
    PutString(out, version.c_str());
    PutKey(out, "record_interval");
    PutNumber(out, recordIntervalS);
    PutKey(out, "velocity");
    out += kVelocityStatement;
    PutKey(out, "sensors");
    out += '[';
    bool first = true;
    for (int n = 0; n < kSensorCount; ++n) {
        const unsigned address = addresses[static_cast<std::size_t>(n)];
        // A sensor whose address is 0 is left out. The others keep the numbers n+1 from their
        // positions, so any gaps in the numbering stay visible.
        if (address == 0) {
            continue;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        out += SensorBirth(n, address, alarm[static_cast<std::size_t>(n)]);
    }
    out += "]}";
    return out;
}
