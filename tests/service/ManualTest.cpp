// korvaned(8) against the program itself: every option `korvaned --help` offers, every topic the
// publisher sends and every settings key the service reads is in the manual page, and the page
// offers no option the program lacks.
#include "Config.h"
#include "MqttSettings.h"
#include "Publisher.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// The page as a reader sees its words: escapes and font changes gone, and the arguments of the
// alternating-font macros (.IB PREFIX / STATION /status) joined as groff prints them.
std::string ManualText() {
    const char* src = std::getenv("KORVANE_SOURCE_DIR");
    std::ifstream in(std::string(src ? src : ".") + "/resources/man/korvaned.8");
    std::string out;
    for (std::string line; std::getline(in, line);) {
        line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        if (std::regex_match(line, std::regex(R"(\.(IB|BI|IR|RI|BR|RB) .*)"))) {
            line = std::regex_replace(line.substr(4), std::regex(R"([ "])"), "");
        } else if (line.rfind(".B ", 0) == 0 || line.rfind(".I ", 0) == 0) {
            line = line.substr(3);
        }
        out += line + "\n";
    }
    return out;
}

// The part of the page under ".SH name", up to the next section.
std::string Section(const std::string& page, const std::string& name) {
    const std::size_t from = page.find(".SH " + name + "\n");
    if (from == std::string::npos) {
        return {};
    }
    const std::size_t to = page.find("\n.SH ", from);
    return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

std::set<std::string> Options(const std::string& text) {
    std::set<std::string> found;
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator();
         ++it) {
        found.insert(it->str());
    }
    return found;
}

std::string Help() {
    const std::string program =
        (std::filesystem::path(SimulatorProcess::ProgramPath()).parent_path() / "korvaned").string();
    std::string out;
    if (FILE* p = popen((program + " --help").c_str(), "r")) {
        char buf[512];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
            out.append(buf, n);
        }
        pclose(p);
    }
    return out;
}

TEST(Manual, OptionsAreThoseOfTheProgram) {
    const std::set<std::string> help = Options(Help());
    ASSERT_TRUE(help.count("--config")) << "korvaned --help gave nothing";
    const std::string page = ManualText();
    EXPECT_EQ(Options(Section(page, "SYNOPSIS")), help);
    EXPECT_EQ(Options(Section(page, "OPTIONS")), help);
}

TEST(Manual, NamesEveryTopic) {
    const std::string page = ManualText();
    for (const char* topic : kTopics) {
        EXPECT_NE(page.find(std::string("PREFIX/STATION/") + topic), std::string::npos) << topic;
    }
}

TEST(Manual, NamesEverySettingsKeyTheServiceReads) {
    const std::string page = Section(ManualText(), "CONFIGURATION");
    struct Keys {
        const char* name;
        std::vector<std::string> keys;
    };
    const Keys sections[] = {
        {ini::kComm, {ini::kPort, ini::kBaud, ini::kParity, ini::kRs485}},
        {ini::kPorts, {}},
        {ini::kMb, {ini::kInterval, ini::kOvertime}},
        {ini::kDaq, {ini::kInterval, ini::kKeepDays, ini::kKeepSummaryDays}},
        {ini::kSensor, {SensorIdKey(0), SensorIdKey(5)}},
        {ini::kAlarm,
         {ini::kGroup, ini::kAB, ini::kBC, ini::kCD, ini::kDeadBand, ini::kOnDelay, ini::kOffDelay,
          ini::kTempHigh, ini::kTempHighHigh}},
        {ini::kMqtt,
         {ini::kMqttEnable, ini::kMqttHost, ini::kMqttPort, ini::kMqttStation, ini::kMqttPrefix,
          ini::kMqttUser, ini::kMqttPasswordFile, ini::kMqttCaFile, ini::kMqttCertFile, ini::kMqttKeyFile,
          ini::kMqttKeepalive}},
    };
    for (const Keys& s : sections) {
        // The keys are told in the section's paragraph, after its name.
        const std::size_t at = page.find(std::string("\n") + s.name + "\n");
        ASSERT_NE(at, std::string::npos) << "section " << s.name;
        for (const std::string& key : s.keys) {
            // "GROUPn" names GROUP1 to GROUP6; "PORTS" is not "PORT".
            EXPECT_TRUE(std::regex_search(page.substr(at), std::regex("\\b" + key + "(?![A-Z_])")))
                << "[" << s.name << "] " << key;
        }
    }
}

} // namespace
