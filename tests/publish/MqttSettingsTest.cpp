/*
 * Tests reading, writing and checking the MQTT part of an INI file that the IniDir fixture keeps
 * in a temporary directory; the tests fill it with Write and read it back with ReadRaw.
 * LoadMqttSettings returns the settings together with a list of refused entries: a value that
 * fails keeps its default and adds one notice naming the key and value. SaveMqttSettings must
 * leave the rest of the file as it was and store the password file's path, not its contents.
 * CheckMqttSettings and CheckTopicLevel give an empty string when everything is usable, and
 * otherwise words naming the key or file at fault.
 */
#include "MqttSettings.h"

#include "IniDirFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class MqttSettingsFile : public IniDir {
  protected:
    MqttSettingsFile() : IniDir("Config.ini") {}
    // A file of `mode` in the test's directory.
    std::string File(const std::string& name, const std::string& bytes, mode_t mode) const {
        const std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), mode);
        return path;
    }
};

// The expected result of loading one INI text; prefix and station are checked against their
// defaults in every case.
struct LoadCase {
    const char* name;
    const char* ini;
    bool enable;
    int port;
    int keepalive;
    const char* refusedKey; // in the one notice, or nullptr for none
};

TEST_F(MqttSettingsFile, LoadTakesWhatIsValidAndSaysWhatIsNot) {
    // Defaults are port 1883, or 8883 once CAFILE is set, and keepalive 30, and section and key
    // names match in any case. A refused port still takes the default for its TLS state, so
    // PORT=70000 with CAFILE gives 8883.
    const LoadCase cases[] = {
        {"nothing set", "", false, 1883, 30, nullptr},
        {"enabled", "[MQTT]\nENABLE=1\nHOST=broker\n", true, 1883, 30, nullptr},
        {"TLS port by default", "[MQTT]\nCAFILE=/etc/ca.pem\n", false, 8883, 30, nullptr},
        {"port and keepalive given", "[mqtt]\nport=1999\nkeepalive=60\n", false, 1999, 60, nullptr},
        {"enable not 0 or 1", "[MQTT]\nENABLE=yes\n", false, 1883, 30, "ENABLE=yes"},
        {"port out of range", "[MQTT]\nPORT=70000\nCAFILE=/ca\n", false, 8883, 30, "PORT=70000"},
        {"port not a number", "[MQTT]\nPORT=18 83\n", false, 1883, 30, "PORT=18 83"},
        {"keepalive too short", "[MQTT]\nKEEPALIVE=1\n", false, 1883, 30, "KEEPALIVE=1"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.ini);
        const LoadedMqttSettings loaded = LoadMqttSettings(m_ini);
        EXPECT_EQ(loaded.settings.enable, c.enable);
        EXPECT_EQ(loaded.settings.port, c.port);
        EXPECT_EQ(loaded.settings.keepalive, c.keepalive);
        EXPECT_EQ(loaded.settings.prefix, "korvane");
        EXPECT_EQ(loaded.settings.station, DefaultStation());
        if (c.refusedKey) {
            ASSERT_EQ(loaded.refused.size(), 1u);
            EXPECT_NE(loaded.refused[0].find(c.refusedKey), std::string::npos) << loaded.refused[0];
        } else {
            EXPECT_TRUE(loaded.refused.empty()) << loaded.refused[0];
        }
    }
}

TEST_F(MqttSettingsFile, SavedSettingsReadBackAndKeepTheRestOfTheFile) {
    // CRLF line ends and another section: saving must leave these bytes unchanged at the start of
    // the file.
    Write("[COMM]\r\nPORT=3\r\n");
    const std::string password = File("mqtt.pw", "s3cret\n", 0600);
    MqttSettings s;
    s.enable = true;
    s.host = "historian.plant";
    s.port = 8884;
    s.station = "水泵站-2";
    s.prefix = "plant";
    s.user = "line2";
    s.passwordFile = password;
    s.caFile = "/etc/korvane/ca.pem";
    s.certFile = "/etc/korvane/client.pem";
    s.keyFile = "/etc/korvane/client.key";
    s.keepalive = 45;
    ASSERT_TRUE(SaveMqttSettings(m_ini, s));
    const LoadedMqttSettings loaded = LoadMqttSettings(m_ini);
    EXPECT_EQ(loaded.settings, s);
    EXPECT_TRUE(loaded.refused.empty());
    const std::string raw = ReadRaw();
    EXPECT_EQ(raw.rfind("[COMM]\r\nPORT=3\r\n", 0), 0u);
    // Only the password file's path is saved; the password text never appears in Config.ini.
    EXPECT_EQ(raw.find("s3cret"), std::string::npos);
}

TEST(MqttSettings, StationFromHostNameKeepsOnlyTopicSafeLetters) {
    // ASCII letters, digits, - and _ are kept and everything else is dropped; when nothing is
    // left, as for an all-Chinese or empty name, the result is station.
    const std::pair<const char*, const char*> cases[] = {
        {"line-2_pump", "line-2_pump"},
        {"plant01.example.com", "plant01examplecom"},
        {"a b+c#d/e", "abcde"},
        {"机房", "station"},
        {"", "station"},
    };
    for (const auto& [host, station] : cases) {
        EXPECT_EQ(StationFromHostName(host), station) << host;
    }
}

TEST(MqttSettings, TopicLevelRefusesWildcardsSeparatorsBlanksAndDollar) {
    // Non-ASCII letters and dots are allowed in a level. An empty level, the wildcards + and #,
    // the separator /, blanks, tabs and a name starting with $ are refused, with the key named in
    // the words.
    for (const char* good : {"line-2", "水泵站", "a.b", "Station_1"}) {
        EXPECT_EQ(CheckTopicLevel("STATION", good), "") << good;
    }
    for (const char* bad : {"", "a+b", "line#", "plant/line", "line 2", "line\t2", "$SYS"}) {
        const std::string words = CheckTopicLevel("STATION", bad);
        EXPECT_NE(words.find("STATION"), std::string::npos) << bad << ": " << words;
    }
}

TEST_F(MqttSettingsFile, CheckRefusesWhatTheClientCouldNotUseSafely) {
    // A password file passes only without group or other read bits: 0600 passes, while 0640 and
    // 0604 are refused with the mode in the words.
    const std::string ownerOnly = File("owner.pw", "pw\n", 0600);
    const std::string groupReadable = File("group.pw", "pw\n", 0640);
    const std::string worldReadable = File("world.pw", "pw\n", 0604);
    const std::string empty = File("empty.pw", "\n", 0600);
    const std::string ca = File("ca.pem", "x", 0644);
    MqttSettings base;
    base.enable = true;
    base.host = "broker";
    base.station = "line2";
    // A password file needs USER, a client certificate needs both KEYFILE and CAFILE, and a
    // missing file is named by its path.
    const struct {
        const char* name;
        void (*change)(MqttSettings&, const std::string&);
        std::string arg;
        std::string expected; // a part of the words; "" when the settings are fine
    } cases[] = {
        {"plain", [](MqttSettings&, const std::string&) {}, "", ""},
        {"owner-only password",
         [](MqttSettings& s, const std::string& p) { s.user = "u", s.passwordFile = p; }, ownerOnly, ""},
        {"TLS with client certificate",
         [](MqttSettings& s, const std::string& p) { s.caFile = s.certFile = s.keyFile = p; }, ca, ""},
        {"no host", [](MqttSettings& s, const std::string&) { s.host.clear(); }, "", "HOST"},
        {"station with +", [](MqttSettings& s, const std::string&) { s.station = "line+2"; }, "",
         "STATION=line+2"},
        {"prefix with /", [](MqttSettings& s, const std::string&) { s.prefix = "a/b"; }, "", "PREFIX=a/b"},
        {"password readable by the group",
         [](MqttSettings& s, const std::string& p) { s.user = "u", s.passwordFile = p; }, groupReadable,
         groupReadable + " 可被其他用户读取（权限 0640）"},
        {"password readable by all",
         [](MqttSettings& s, const std::string& p) { s.user = "u", s.passwordFile = p; }, worldReadable,
         worldReadable + " 可被其他用户读取（权限 0604）"},
        {"password file missing",
         [](MqttSettings& s, const std::string& p) { s.user = "u", s.passwordFile = p + ".gone"; }, ownerOnly,
         ownerOnly + ".gone 不存在"},
        {"password empty", [](MqttSettings& s, const std::string& p) { s.user = "u", s.passwordFile = p; },
         empty, "第一行为空"},
        {"password without user", [](MqttSettings& s, const std::string& p) { s.passwordFile = p; },
         ownerOnly, "USER"},
        {"certificate without key", [](MqttSettings& s, const std::string& p) { s.caFile = s.certFile = p; },
         ca, "KEYFILE"},
        {"certificate without CA", [](MqttSettings& s, const std::string& p) { s.certFile = s.keyFile = p; },
         ca, "CAFILE"},
        {"CA missing", [](MqttSettings& s, const std::string& p) { s.caFile = p + ".gone"; }, ca,
         "ca.pem.gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MqttSettings s = base;
        c.change(s, c.arg);
        const std::string words = CheckMqttSettings(s);
        if (c.expected.empty()) {
            EXPECT_EQ(words, "");
        } else {
            EXPECT_NE(words.find(c.expected), std::string::npos) << words;
        }
    }
    // The password is the first line with its CRLF removed and its inner blank kept, and a
    // read-only 0400 file passes.
    const PasswordFileResult read = ReadPasswordFile(File("crlf.pw", "pa ss\r\nsecond\n", 0400));
    EXPECT_TRUE(read.ok) << read.problem;
    EXPECT_EQ(read.password, "pa ss");
}

} // namespace
