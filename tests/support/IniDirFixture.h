// A settings file in a fresh temporary directory, read back byte for byte.
#pragma once

#include "IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

// A gtest fixture over one settings file: each test gets an empty directory, a CIniFile pointed at
// a file inside it, and raw byte access to that file.
class IniDir : public testing::Test {
  protected:
    explicit IniDir(const char* file) : m_file(file) {}
    void SetUp() override {
        // The pid and file name in the directory name keep parallel test processes and fixtures
        // with different files apart; leftovers of a crashed run are removed first.
        m_dir = std::filesystem::temp_directory_path() /
                ("korvane-ini-" + std::to_string(getpid()) + "-" + m_file);
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_ini.SetPath((m_dir / m_file).string());
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string ReadRaw() const {
        std::ifstream in(m_ini.Path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void Write(const std::string& bytes) const { std::ofstream(m_ini.Path(), std::ios::binary) << bytes; }

    std::string m_file;
    std::filesystem::path m_dir;
    CIniFile m_ini;
};
