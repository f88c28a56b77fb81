/*
 * Turns section [MQTT] of an ini file into MqttSettings and back, and judges whether those
 * settings can be used to publish. LoadMqttSettings is lenient: it reads each key as raw text,
 * puts a default in place of anything missing or unusable, and adds a notice for each hand-edited
 * value it refused. CheckMqttSettings is strict and is meant to run on complete settings: it
 * returns the first fault it finds, in words for the user. That check also looks at the files on
 * disk, and it uses ReadPasswordFile for the password. SaveMqttSettings writes all keys together.
 */
#include "MqttSettings.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The whole number a key holds, nothing when it holds anything else.
bool WholeNumber(const std::string& text, int& value) {
    // Text with anything after the digits, such as "12x" or "5 ", stops `end` short and is
    // refused. A leading '+' or blank is refused too, as is a value too large for int, which
    // from_chars reports as result_out_of_range.
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && err == std::errc() && end == text.data() + text.size();
}

std::string Octal(mode_t mode) {
    char text[8];
    // The mask keeps the permission bits, including setuid, setgid and sticky, and drops the file
    // type: a st_mode of 0100644 prints as "0644".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A file the client will open at connect: there, a regular file and readable by us.
std::string CheckReadableFile(const char* key, const std::string& path) {
    struct stat st {};
    // stat comes first so that a missing path gets its own words, with errno, before the checks
    // for file type and read access.
    if (stat(path.c_str(), &st) != 0) {
        return std::string(key) + " 文件 " + path + " 无法访问: " + std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return std::string(key) + " " + path + " 不是普通文件";
    }
    // access tests against the real user id, so the answer matches the process that will open the
    // file at connect.
    if (access(path.c_str(), R_OK) != 0) {
        return std::string(key) + " 文件 " + path + " 无法读取: " + std::strerror(errno);
    }
    return {};
}

} // namespace

std::string StationFromHostName(std::string_view hostName) {
    std::string station;
    // Only the listed ASCII characters are kept, so "plant.host 1" becomes "planthost1", and bytes
    // of a non-ASCII name are dropped.
    for (const char c : hostName) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-') {
            station += c;
        }
    }
    // An empty result, from an empty name or one made only of other characters, becomes "station",
    // so the topic level is never empty.
    return station.empty() ? "station" : station;
}

std::string DefaultStation() {
    char name[HOST_NAME_MAX + 1] = {};
    // The zeroed buffer, with one byte held back from gethostname, stays terminated even when a
    // long name is cut short. On failure the name is empty, which gives "station".
    if (gethostname(name, sizeof name - 1) != 0) {
        name[0] = '\0';
    }
    return StationFromHostName(name);
}

LoadedMqttSettings LoadMqttSettings(const CIniFile& file) {
    const IniSnapshot ini = file.Load();
    LoadedMqttSettings loaded;
    // A problem reading the file itself becomes the first notice, ahead of any refused key.
    AddNotice(loaded.refused, ini.Problem());
    MqttSettings& s = loaded.settings;
    const auto text = [&](const char* key) { return ini.ReadWholeString(ini::kMqtt, key, ""); };
    const auto entry = [](const char* key, const std::string& value) {
        return std::string("[") + ini::kMqtt + "] " + key + "=" + value;
    };

    const std::string enable = text(ini::kMqttEnable);
    // Only the exact text "1" turns publishing on. An absent key means off with no notice, while
    // "true" or " 1" also means off but adds a notice.
    s.enable = enable == "1";
    if (!enable.empty() && enable != "0" && enable != "1") {
        AddNotice(loaded.refused,
                  entry(ini::kMqttEnable, enable) + " 无法识别（应为 0 或 1），不发布到服务器");
    }
    s.host = text(ini::kMqttHost);
    s.station = text(ini::kMqttStation);
    if (s.station.empty()) {
        // STATION is not checked here. Its topic-level rules are applied only by
        // CheckMqttSettings.
        s.station = DefaultStation();
    }
    const std::string prefix = text(ini::kMqttPrefix);
    s.prefix = prefix.empty() ? kMqttDefaultPrefix : prefix;
    s.user = text(ini::kMqttUser);
    s.passwordFile = text(ini::kMqttPasswordFile);
    s.caFile = text(ini::kMqttCaFile);
    s.certFile = text(ini::kMqttCertFile);
    s.keyFile = text(ini::kMqttKeyFile);

    // A number out of range is no setting: the default is used and said, never a clamped guess.
    const auto number = [&](const char* key, int low, int high, int fallback, const char* range) {
        const std::string value = text(key);
        int n = 0;
        if (value.empty()) {
            return fallback;
        }
        // Neither an empty key nor a value out of range is clamped. Both return `fallback`, and
        // only an out-of-range value adds a notice.
        if (!WholeNumber(value, n) || n < low || n > high) {
            AddNotice(loaded.refused, entry(key, value) + " 无效（应为 " + range + " 的整数），已改用 " +
                                          std::to_string(fallback));
            return fallback;
        }
        return n;
    };
    // The default depends on s.Tls(), so CAFILE has to be read above first. With CAFILE set and
    // PORT missing the port is 8883. With PORT=70000 the port is 8883 as well, and a notice is
    // added.
    s.port = number(ini::kMqttPort, 1, 65535, s.Tls() ? kMqttTlsPort : kMqttPlainPort, "1～65535");
    s.keepalive =
        number(ini::kMqttKeepalive, kMqttMinKeepalive, kMqttMaxKeepalive, kMqttDefaultKeepalive, "5～3600");
    return loaded;
}

FileResult SaveMqttSettings(const CIniFile& ini, const MqttSettings& s) {
    // Empty strings are written too, so a cleared field replaces the old value in the file rather
    // than leaving it in place.
    return ini.WriteEntries({
        {ini::kMqtt, ini::kMqttEnable, s.enable ? "1" : "0"},
        {ini::kMqtt, ini::kMqttHost, s.host},
        {ini::kMqtt, ini::kMqttPort, std::to_string(s.port)},
        {ini::kMqtt, ini::kMqttStation, s.station},
        {ini::kMqtt, ini::kMqttPrefix, s.prefix},
        {ini::kMqtt, ini::kMqttUser, s.user},
        {ini::kMqtt, ini::kMqttPasswordFile, s.passwordFile},
        {ini::kMqtt, ini::kMqttCaFile, s.caFile},
        {ini::kMqtt, ini::kMqttCertFile, s.certFile},
        {ini::kMqtt, ini::kMqttKeyFile, s.keyFile},
        {ini::kMqtt, ini::kMqttKeepalive, std::to_string(s.keepalive)},
    });
}

std::string CheckTopicLevel(const char* key, const std::string& value) {
    if (value.empty()) {
        return std::string(key) + " 不能为空";
    }
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // u <= 0x20 covers the space and every control character. Bytes from 0x80 up pass, so
        // UTF-8 letters may appear in a level.
        if (c == '+' || c == '#' || c == '/' || u <= 0x20 || u == 0x7f) {
            return std::string(key) + "=" + value + " 含有主题中不允许的字符（+ # / 空格或控制字符）";
        }
    }
    // The loop above has already returned for an empty value, so front() here always has a
    // character to read.
    if (value.front() == '$') {
        return std::string(key) + "=" + value + " 不能以 $ 开头（$ 开头的主题留给服务器自用）";
    }
    return {};
}

std::string CheckMqttSettings(const MqttSettings& s) {
    if (s.host.empty()) {
        return "未设置服务器地址 HOST";
    }
    // The order of these checks decides which fault the user sees when several apply, since only
    // the first is returned.
    for (const auto& [key, value] : {std::pair{"STATION", &s.station}, std::pair{"PREFIX", &s.prefix}}) {
        if (std::string words = CheckTopicLevel(key, *value); !words.empty()) {
            return words;
        }
    }
    if (s.port < 1 || s.port > 65535) {
        return "端口 " + std::to_string(s.port) + " 无效（应为 1～65535）";
    }
    if (s.keepalive < kMqttMinKeepalive || s.keepalive > kMqttMaxKeepalive) {
        return "心跳间隔 " + std::to_string(s.keepalive) + " 秒无效（应为 5～3600）";
    }
    if (!s.passwordFile.empty()) {
        if (s.user.empty()) {
            return "设置了密码文件 " + s.passwordFile + " 但未设置用户名 USER";
        }
        // The password is read only to prove that the file can be used. The value read is
        // discarded.
        if (PasswordFileResult password = ReadPasswordFile(s.passwordFile); !password.ok) {
            return password.problem;
        }
    }
    if (!s.certFile.empty() || !s.keyFile.empty()) {
        if (s.certFile.empty() || s.keyFile.empty()) {
            return "客户端证书 CERTFILE 与私钥 KEYFILE 须同时设置";
        }
        // Tls() only tests whether CAFILE is set, so a certificate without CAFILE would not be
        // used for anything.
        if (!s.Tls()) {
            return "客户端证书须与 CA 证书 CAFILE 一起设置（未设置 CAFILE 时不加密）";
        }
    }
    for (const auto& [key, path] : {std::pair{"CAFILE", &s.caFile}, std::pair{"CERTFILE", &s.certFile},
                                    std::pair{"KEYFILE", &s.keyFile}}) {
        // Unset paths are skipped. Each set path must exist, be a regular file and be readable.
        if (path->empty()) {
            continue;
        }
        if (std::string words = CheckReadableFile(key, *path); !words.empty()) {
            return words;
        }
    }
    return {};
}

PasswordFileResult ReadPasswordFile(const std::string& path) {
    PasswordFileResult result;
    const FileContent content = ReadRegularFile(path, 4096);
    if (content.state == FileContent::State::Missing) {
        result.problem = "密码文件 " + path + " 不存在";
        return result;
    }
    if (content.state == FileContent::State::Failed) {
        result.problem = "密码文件 " + path + " 无法读取: " + content.reason;
        return result;
    }
    // The mode of the file that was read, not of a name that may have changed since.
    if ((content.mode & (S_IRGRP | S_IROTH)) != 0) {
        result.problem = "密码文件 " + path + " 可被其他用户读取（权限 " + Octal(content.mode) +
                         "），拒绝使用；请改为仅所有者可读（chmod 600 " + path + "）";
        return result;
    }
    const std::string& data = content.data;
    // The password is everything before the first '\r' or '\n', so "secret\r\n" gives "secret". A
    // file with no line end gives its whole content. A file that starts with a line end gives an
    // empty password, which is refused below.
    result.password = data.substr(0, data.find_first_of("\r\n"));
    if (result.password.empty()) {
        result.problem = "密码文件 " + path + " 的第一行为空";
        return result;
    }
    result.ok = true;
    return result;
}
