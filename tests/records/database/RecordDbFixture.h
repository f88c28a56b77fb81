// A fresh "DataRecord.mdb" made from the delivered schema in a temporary directory, the record
// database object under test, a raw second connection to look at it, and the error texts the
// procedures write.
#pragma once

#include "Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace recordtest {

constexpr int32_t kT0 = 1700000000; // 2023-11-15 06:13:20 in Asia/Shanghai

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes a database file at path from the schema scripts, as the build makes the delivered one.
inline void CreateFromSchema(const std::filesystem::path& path) {
    const std::string resources = std::string(std::getenv("KORVANE_SOURCE_DIR")) + "/resources/";
    const std::string sql =
        ReadFile(resources + "DataRecord.sql") + ReadFile(resources + "DataRecordSupport.sql");
    ASSERT_FALSE(sql.empty());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Six samples whose every value is distinct: sensor n, channel c of row i -> i + n * 10 + c / 10.
inline std::array<TrendSample, kRecordSensors> Samples(int i) {
    std::array<TrendSample, kRecordSensors> s;
    for (int n = 0; n < kRecordSensors; ++n) {
        for (int c = 0; c < kTrendChannels; ++c) {
            s[n].SetValue(c, static_cast<float>(i + (n + 1) * 10 + c / 10.0));
        }
    }
    return s;
}

class RecordDb : public testing::Test {
  protected:
    void SetUp() override {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name) {
            ch = ch == '/' ? '_' : ch;
        }
        m_dir = std::filesystem::path(testing::TempDir()) /
                ("korvane-db-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_path = m_dir / "DataRecord.mdb";
        CreateFromSchema(m_path);
        m_db.SetErrorLog([this](const std::string& text) { m_errors.push_back(text); });
    }
    void TearDown() override {
        m_db.Close();
        std::filesystem::remove_all(m_dir);
    }

    void Connect(int busyTimeoutMs = kDefaultBusyTimeoutMs) {
        ASSERT_TRUE(m_db.Connect(m_path.string(), busyTimeoutMs))
            << (m_errors.empty() ? "" : m_errors.back());
    }
    void Append(int rows, int first = 0) {
        for (int i = first; i < first + rows; ++i) {
            ASSERT_TRUE(m_db.AppendRow(kT0 + i, static_cast<uint16_t>(i % 1000), Samples(i)));
        }
    }

    // First column of every row of a query on a second, independent connection.
    std::vector<std::string> Query(const std::string& sql) const {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(s, 0);
                out.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
        } else {
            ADD_FAILURE() << sqlite3_errmsg(db);
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_path;
    std::vector<std::string> m_errors;
    RecordDatabase m_db; // after m_errors: its error log writes there
};

} // namespace recordtest
