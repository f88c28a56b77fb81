// The broker a station publishes to: section [MQTT] of "Config.ini", its checks and the password
// file. The password itself is never in "Config.ini": only the path of a file only its owner reads.
#pragma once

#include "IniFile.h"

#include <string>
#include <string_view>

namespace ini {
inline constexpr const char* kMqtt = "MQTT";
inline constexpr const char* kMqttEnable = "ENABLE";
inline constexpr const char* kMqttHost = "HOST";
inline constexpr const char* kMqttPort = "PORT";
inline constexpr const char* kMqttStation = "STATION";
inline constexpr const char* kMqttPrefix = "PREFIX";
inline constexpr const char* kMqttUser = "USER";
inline constexpr const char* kMqttPasswordFile = "PASSWORD_FILE";
inline constexpr const char* kMqttCaFile = "CAFILE";
inline constexpr const char* kMqttCertFile = "CERTFILE";
inline constexpr const char* kMqttKeyFile = "KEYFILE";
inline constexpr const char* kMqttKeepalive = "KEEPALIVE";
} // namespace ini

inline constexpr int kMqttPlainPort = 1883;
inline constexpr int kMqttTlsPort = 8883;
inline constexpr int kMqttDefaultKeepalive = 30; // s
inline constexpr int kMqttMinKeepalive = 5;
inline constexpr int kMqttMaxKeepalive = 3600;
inline constexpr const char* kMqttDefaultPrefix = "korvane";

struct MqttSettings {
    bool enable = false;
    std::string host;
    int port = kMqttPlainPort;
    std::string station; // topic level of this station; the host name's when not set
    std::string prefix = kMqttDefaultPrefix;
    std::string user;
    std::string passwordFile;
    std::string caFile; // TLS when set, the server's certificate verified against it
    std::string certFile;
    std::string keyFile;
    int keepalive = kMqttDefaultKeepalive;

    bool Tls() const { return !caFile.empty(); }
    bool operator==(const MqttSettings&) const = default;
};

// A host name reduced to the letters a station may hold ([A-Za-z0-9_-]); "station" when none is left.
std::string StationFromHostName(std::string_view hostName);
// This machine's host name so reduced.
std::string DefaultStation();

struct LoadedMqttSettings {
    MqttSettings settings;
    SettingsNotices refused; // values edited by hand that were not taken, in words
};
// [MQTT] as stored. A missing key is its default: PORT 1883, or 8883 with CAFILE; STATION the host
// name's. ENABLE other than 0/1, and a PORT or KEEPALIVE out of range, are not taken: publishing
// stays off, the default is used, and `refused` says so.
LoadedMqttSettings LoadMqttSettings(const CIniFile& ini);
// Every key in one replacement of the file.
FileResult SaveMqttSettings(const CIniFile& ini, const MqttSettings& settings);

// Whether the settings can be published with, as the publisher would use them: "" when they can,
// else the first fault in words for the user. Reads the password, certificate and key files'
// metadata: a password file that its group or others may read is refused, naming it.
std::string CheckMqttSettings(const MqttSettings& settings);
// A topic level for STATION or PREFIX: not empty, no '+', '#', '/', blank or control character,
// and not starting with '$' (topics reserved to the broker). "" when fine, else words naming `key`.
std::string CheckTopicLevel(const char* key, const std::string& value);

struct PasswordFileResult {
    bool ok = false;
    std::string password; // the first line, without its end
    std::string problem;  // words naming the file when !ok
};
// The password for USER, read at connect: a regular file that neither its group nor
// others may read.
PasswordFileResult ReadPasswordFile(const std::string& path);
