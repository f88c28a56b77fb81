/*
 * Checks the JSON text built for a recorded sensor row, an alarm record, an acknowledgement and
 * the configured sensors by comparing each payload with an expected string. Readable times follow
 * whatever zone TZ names, so each test sets the zone first through SetZone, while the
 * epoch-millisecond "ts" comes from the row's seconds and milliseconds alone. Sensor payloads also
 * judge a vibration zone from the row's velocities against ZoneLimits. Alarm and acknowledgement
 * payloads write every field, with null where the record holds nothing.
 */
#include "Payload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

constexpr int32_t kWinter = 1797246000; // 2026-12-14 11:00:00 UTC
constexpr int32_t kSummer = 1783000000; // 2026-07-02 13:46:40 UTC
// Three rising boundaries, read as the A/B, B/C and C/D limits; the birth test expects the same
// three numbers as the default sensor's ab, bc and cd.
constexpr ZoneLimits kLimits{1.4f, 2.8f, 4.5f};

// setenv alone does not change what the local-time functions use until tzset rereads TZ, so the
// order matters; overwrite 1 lets each loop case switch zone.
void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// Values as the table keeps them (one or two decimals), every one distinct.
TrendSample Recorded() {
    TrendSample s;
    s.T_Shell = 36.5f;
    s.Acc_X = 0.52f;
    s.Vel_X = 1.83f;
    s.Disp_X = 12.1f;
    s.Acc_Y = 0.13f;
    s.Vel_Y = 0.9f;
    s.Disp_Y = 7.0f;
    s.Acc_Z = 1.07f;
    s.Vel_Z = 2.05f;
    s.Disp_Z = 140.3f;
    return s;
}

TEST(Payload, LocalTimeCarriesTheOffsetInEffectAndTheMilliseconds) {
    struct Case {
        const char* tz;
        int32_t time;
        uint16_t ms;
        const char* want;
    };
    // Example: 1797246000 at 300 ms in Asia/Shanghai is 11:00 UTC plus eight hours, so
    // 19:00:00.300+08:00; ms 7 must be padded to three digits, and Kolkata checks a half-hour
    // offset.
    const Case cases[] = {
        {"Asia/Shanghai", kWinter, 300, "2026-12-14T19:00:00.300+08:00"},
        {"Asia/Shanghai", kWinter, 7, "2026-12-14T19:00:00.007+08:00"},
        {"America/New_York", kWinter, 0, "2026-12-14T06:00:00.000-05:00"},
        {"America/New_York", kSummer, 999, "2026-07-02T09:46:40.999-04:00"},
        {"UTC", kWinter, 50, "2026-12-14T11:00:00.050+00:00"},
        {"Asia/Kolkata", kSummer, 1, "2026-07-02T19:16:40.001+05:30"},
    };
    // New York appears at both instants, so the offset must be the one in effect at that instant
    // (-05:00 in December, -04:00 in July), not one fixed offset for the zone.
    for (const Case& c : cases) {
        SetZone(c.tz);
        EXPECT_EQ(LocalIsoTime(c.time, c.ms), c.want) << c.tz;
    }
    // RowMillis does not depend on TZ: 1797246000 × 1000 + 300 = 1797246000300.
    EXPECT_EQ(RowMillis(kWinter, 300), 1797246000300);
}

TEST(Payload, SensorRowAsRecorded) {
    SetZone("Asia/Shanghai");
    // Values are expected as short decimals (7.0f as 7, 0.9f as 0.9), not the float's full
    // expansion; the zone is B because the highest velocity, 2.05, lies from 1.4 up to below 2.8.
    EXPECT_EQ(
        SensorPayload(1041, kWinter, 300, Recorded(), 7, kLimits),
        "{\"seq\":1041,\"ts\":1797246000300,\"time\":\"2026-12-14T19:00:00.300+08:00\",\"address\":7,"
        "\"online\":true,\"temp\":36.5,\"xacc\":0.52,\"xvel\":1.83,\"xdisp\":12.1,\"yacc\":0.13,\"yvel\":0.9,"
        "\"ydisp\":7,\"zacc\":1.07,\"zvel\":2.05,\"zdisp\":140.3,\"zone\":\"B\"}");
    // A sensor that said nothing in the row: no value is made up, no zone judged.
    EXPECT_EQ(SensorPayload(1042, kWinter, 600, TrendSample::NoValues(0, 0), 7, kLimits),
              "{\"seq\":1042,\"ts\":1797246000600,\"time\":\"2026-12-14T19:00:00.600+08:00\",\"address\":7,"
              "\"online\":false,\"temp\":null,\"xacc\":null,\"xvel\":null,\"xdisp\":null,\"yacc\":null,"
              "\"yvel\":null,\"ydisp\":null,\"zacc\":null,\"zvel\":null,\"zdisp\":null,\"zone\":null}");
}

// The zone is that of the highest velocity of the row, each boundary belonging to the zone above.
TEST(Payload, SensorZoneAtEachBoundary) {
    SetZone("UTC");
    struct Case {
        float x, y, z;
        ZoneLimits limits;
        const char* want;
    };
    // Each boundary goes to the zone above: 1.39 is A but 1.4 is B, 2.8 is C and 4.5 is D, and any
    // of the three axes may carry the maximum. A kNoValue axis is left out rather than compared,
    // and default ZoneLimits give null even at 4.5.
    const Case cases[] = {
        {1.39f, 0.5f, 0.5f, kLimits, "\"A\""},
        {0.5f, 1.4f, 0.5f, kLimits, "\"B\""},
        {0.5f, 0.5f, 2.8f, kLimits, "\"C\""},
        {4.5f, 0.5f, 0.5f, kLimits, "\"D\""},
        {kNoValue, 3.0f, kNoValue, kLimits, "\"C\""},    // the axes it sent
        {kNoValue, kNoValue, kNoValue, kLimits, "null"}, // temperature alone: online, no zone
        {4.5f, 0.5f, 0.5f, ZoneLimits{}, "null"},        // no boundaries to judge against
    };
    for (const Case& c : cases) {
        TrendSample s = Recorded();
        s.Vel_X = c.x;
        s.Vel_Y = c.y;
        s.Vel_Z = c.z;
        const std::string payload = SensorPayload(1, kWinter, 0, s, 1, c.limits);
        // Online stays true in every case, even with all three velocities absent, because the
        // other values of Recorded() are still present.
        EXPECT_NE(payload.find("\"online\":true"), std::string::npos) << payload;
        // The zone value is what follows the last "zone": key; the +7 skips exactly those seven
        // characters, leaving the value and the closing brace.
        EXPECT_EQ(payload.substr(payload.rfind("\"zone\":") + 7), std::string(c.want) + "}") << payload;
    }
}

// Every field of the record goes out, null where the row holds nothing; a row of the first
// version (zone and value only) as much as it has.
TEST(Payload, AlarmRows) {
    SetZone("Asia/Shanghai");
    const std::string times = "\"ts\":1797246000020,\"time\":\"2026-12-14T19:00:00.020+08:00\",";
    // Every case gets the same Time and 20 ms, so all share one ts and time prefix; `more` sets
    // only the fields the case is about, and the rest stay at their defaults, which must come out
    // as null or false.
    const auto alarm = [](AlarmKind kind, int sensor, std::function<void(AlarmRecord&)> more) {
        AlarmRecord a;
        a.Time = kWinter;
        a.msTime = 20;
        a.kind = kind;
        a.sensor = sensor;
        more(a);
        return a;
    };
    using Z = VibrationZone;
    const struct {
        const char* what;
        AlarmRecord alarm;
        const char* fields; // after "seq", "ts" and "time"
    } cases[] = {
        {"first version",
         alarm(AlarmKind::Zone, 3, [](AlarmRecord& a) { a.axis = 2, a.zone = Z::C, a.value = 3.2f; }),
         "\"sensor\":3,\"kind\":\"zone\",\"axis\":\"Z\",\"left\":null,\"zone\":\"C\",\"value\":3.2,"
         "\"limits\":null,"
         "\"peak\":null,\"duration\":null,\"words\":null,\"ack_needed\":false,\"ack_ts\":null"},
        {"episode ended, acknowledged",
         alarm(AlarmKind::Zone, 4,
               [](AlarmRecord& a) {
                   // The limits text is split on '/' into ab, bc and cd, so 1.40/2.80/4.50 comes
                   // out as 1.4, 2.8 and 4.5; duration keeps its fraction.
                   a.axis = 1, a.left = Z::D, a.zone = Z::B, a.value = 2.5f, a.limits = "1.40/2.80/4.50";
                   a.peak = 5.25f, a.duration = 754.5, a.words = "D区 危险 → B区 合格";
                   // acknowledged is in seconds and comes out as ack_ts in milliseconds: kWinter +
                   // 60 gives 1797246060000.
                   a.ackNeeded = true, a.acknowledged = kWinter + 60;
               }),
         "\"sensor\":4,\"kind\":\"zone\",\"axis\":\"Y\",\"left\":\"D\",\"zone\":\"B\",\"value\":2.5,"
         "\"limits\":{\"ab\":1.4,\"bc\":2.8,\"cd\":4.5},\"peak\":5.25,\"duration\":754.5,"
         "\"words\":\"D区 危险 → B区 合格\",\"ack_needed\":true,\"ack_ts\":1797246060000"},
        {"sensor lost: unknown",
         alarm(AlarmKind::Offline, 5,
               [](AlarmRecord& a) {
                   // An offline alarm has no axis, zone or value, yet left and limits are still
                   // written; 0.71/1.80/4.50 becomes 0.71, 1.8 and 4.5.
                   a.left = Z::C, a.limits = "0.71/1.80/4.50", a.words = "通信中断", a.ackNeeded = true;
               }),
         "\"sensor\":5,\"kind\":\"offline\",\"axis\":null,\"left\":\"C\",\"zone\":null,\"value\":null,"
         "\"limits\":{\"ab\":0.71,\"bc\":1.8,\"cd\":4.5},\"peak\":null,\"duration\":null,"
         "\"words\":\"通信中断\",\"ack_needed\":true,\"ack_ts\":null"},
        {"temperature, high-high off",
         alarm(AlarmKind::Temperature, 1,
               [](AlarmRecord& a) {
                   // A temperature alarm's limits have two parts, written as high and high_high;
                   // the '-' part becomes null and 80.0 is written 80.
                   a.left = Z::A, a.zone = Z::C, a.value = 81.3f, a.limits = "80.0/-", a.ackNeeded = true;
                   a.words = "温度正常 → 温度高";
               }),
         "\"sensor\":1,\"kind\":\"temperature\",\"axis\":null,\"left\":\"A\",\"zone\":\"C\",\"value\":81.3,"
         "\"limits\":{\"high\":80,\"high_high\":null},\"peak\":null,\"duration\":null,"
         "\"words\":\"温度正常 → 温度高\",\"ack_needed\":true,\"ack_ts\":null"},
        {"line lost, words escaped",
         alarm(AlarmKind::LineLost, 0,
               [](AlarmRecord& a) { a.words = "串口连接已断开: \"COM3\"\n", a.ackNeeded = true; }),
         "\"sensor\":0,\"kind\":\"line_lost\",\"axis\":null,\"left\":null,\"zone\":null,\"value\":null,"
         "\"limits\":null,\"peak\":null,\"duration\":null,\"words\":\"串口连接已断开: \\\"COM3\\\"\\u000a\","
         "\"ack_needed\":true,\"ack_ts\":null"},
        {"limits of another shape kept as text",
         alarm(AlarmKind::Limits, 2, [](AlarmRecord& a) { a.limits = "1.40/2.80"; }),
         "\"sensor\":2,\"kind\":\"limits\",\"axis\":null,\"left\":null,\"zone\":null,\"value\":null,"
         "\"limits\":\"1.40/2.80\",\"peak\":null,\"duration\":null,\"words\":null,\"ack_needed\":false,"
         "\"ack_ts\":null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AlarmPayload(5, c.alarm), "{\"seq\":5," + times + c.fields + "}") << c.what;
    }
}

// An acknowledgement goes out at its own time and names the row it acknowledges by that row's
// "ts", which the alarm message carried.
TEST(Payload, AcknowledgementsNameTheirAlarmRow) {
    SetZone("Asia/Shanghai");
    AlarmRecord rise;
    rise.Time = kWinter;
    rise.msTime = 20;
    rise.sensor = 4;
    rise.axis = 1;
    rise.zone = VibrationZone::D;
    rise.ackNeeded = true;
    // The acknowledgement's own ts and time come from this, 1797246061000 and 19:01:01, while
    // alarm_ts comes from the alarm's Time and msTime.
    rise.acknowledged = kWinter + 61;
    // A copy differing in kind, zone and milliseconds: alarm_ts follows msTime (999), and a zone
    // of None is written as null.
    AlarmRecord lost = rise;
    lost.kind = AlarmKind::Offline;
    lost.zone = VibrationZone::None;
    lost.msTime = 999;
    const struct {
        AlarmRecord alarm;
        const char* fields; // after "seq", "ts" and "time"
    } cases[] = {
        {rise, "\"alarm_ts\":1797246000020,\"sensor\":4,\"kind\":\"zone\",\"zone\":\"D\""},
        {lost, "\"alarm_ts\":1797246000999,\"sensor\":4,\"kind\":\"offline\",\"zone\":null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AckPayload(7, c.alarm),
                  std::string("{\"seq\":7,\"ts\":1797246061000,\"time\":\"2026-12-14T19:01:01.000+08:00\",") +
                      c.fields + "}");
    }
}

// The birth says what each configured sensor is judged by: its group, limits, dead band, delays
// and temperature limits (null: off).
TEST(Payload, BirthNamesTheConfiguredSensorsOnly) {
    // Only slot 2 gets custom settings; slot 0 keeps the defaults the expected text lists: limits
    // 1.4/2.8/4.5, dead band 5, delays 10 and 30, and both temperature limits null.
    std::array<AlarmSettings, kSensorCount> alarm{};
    alarm[2].group = MachineGroup::Custom;
    alarm[2].custom = {2.5f, 5.0f, 7.75f};
    alarm[2].deadBand = 2.5f;
    alarm[2].onDelay = 0;
    alarm[2].offDelay = 120;
    alarm[2].tempHigh = 80.5f;
    // Zero marks an unconfigured slot: slots 0 and 2 hold addresses 1 and 12, so only sensors 1
    // and 3 are listed, numbered from one and each with its address.
    const SensorAddresses addresses{1, 0, 12, 0, 0, 0};
    const std::string units =
        "\"units\":{\"temp\":\"degC\",\"xacc\":\"m/s^2\",\"xvel\":\"mm/s\",\"xdisp\":\"um\",\"yacc\":"
        "\"m/s^2\",\"yvel\":\"mm/s\",\"ydisp\":\"um\",\"zacc\":\"m/s^2\",\"zvel\":\"mm/s\",\"zdisp\":\"um\"}";
    const std::string velocity =
        "\"velocity\":{\"detection\":\"unstated\",\"zones_assume\":\"rms\",\"note\":\"The sensors' register "
        "map does not state whether velocity is RMS or peak; the zones assume RMS, as ISO 10816-3 does.\"},";
    // The version's quotes are escaped inside the JSON string, and record_interval 0.3 is written
    // as given.
    EXPECT_EQ(
        BirthPayload("korvaned", "3.1 \"beta\"", 0.3, addresses, alarm),
        "{\"program\":\"korvaned\",\"version\":\"3.1 \\\"beta\\\"\",\"record_interval\":0.3," + velocity +
            "\"sensors\":["
            "{\"sensor\":1,\"address\":1,\"group\":\"第2组 15~300kW 刚性基础\","
            "\"limits\":{\"ab\":1.4,\"bc\":2.8,\"cd\":4.5},\"dead_band\":5,\"on_delay\":10,\"off_delay\":30,"
            "\"temp_limits\":{\"high\":null,\"high_high\":null}," +
            units +
            "},"
            "{\"sensor\":3,\"address\":12,\"group\":\"自定义\",\"limits\":{\"ab\":2.5,\"bc\":5,\"cd\":7.75},"
            "\"dead_band\":2.5,\"on_delay\":0,\"off_delay\":120,\"temp_limits\":{\"high\":80.5,\"high_high\":"
            "null}," +
            units + "}]}");
    // With no configured address the sensors array is empty even though slot 2 holds settings, and
    // an interval of 1 is written without a decimal point.
    EXPECT_EQ(BirthPayload("korvane", "3.1", 1, SensorAddresses{}, alarm),
              "{\"program\":\"korvane\",\"version\":\"3.1\",\"record_interval\":1," + velocity +
                  "\"sensors\":[]}");
}

} // namespace
