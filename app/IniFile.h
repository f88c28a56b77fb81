// INI reader and writer with the semantics of the classic private-profile functions:
// sections and keys compare without case; a missing file, section or key reads as the
// default; a write creates what is missing and keeps every other line as it was.
// A file is read once per Load() into an IniSnapshot, whose reads cost no I/O. On disk the
// text is GBK, or UTF-8 (with or without a byte-order mark) when the file is valid UTF-8 and
// not plain ASCII; the program sees UTF-8. What the program writes is GBK.
#pragma once

#include "SafeFile.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class IniSnapshot {
  public:
    IniSnapshot() = default; // no file: every read gives its default
    explicit IniSnapshot(std::string bytes);

    // At most 259 bytes of the value in its GBK form, returned as UTF-8.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Leading decimal number of the value (optional sign), 0 when missing or not a number.
    int ReadInt(const std::string& section, const std::string& key) const;
    bool IsUtf8() const { return m_bUtf8; }

  private:
    friend class CIniFile;
    // Views into the file's bytes, or into m_owned for lines a write changed or added: a load
    // makes no string per line.
    struct Line {
        std::string_view text;   // without the line end, in the file's encoding
        std::string_view ending; // "\r\n", "\n" or "" for a last line without one
    };
    std::string ToFileText(const std::string& utf8) const;
    bool Lookup(const std::string& section, const std::string& key, std::string& value) const;
    std::string_view Own(std::string text);

    std::unique_ptr<const std::string> m_data; // where it is stays put when the snapshot moves
    std::deque<std::string> m_owned;
    std::vector<Line> m_lines;
    bool m_bUtf8 = false;
    // Folded name of each section's first occurrence -> its header line and the line after its end.
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> m_sections;
};

struct IniEntry {
    std::string section;
    std::string key;
    std::string value;
};

class CIniFile {
  public:
    CIniFile() = default;
    explicit CIniFile(std::string path) : m_strPath(std::move(path)) {}
    virtual ~CIniFile() { m_strPath.clear(); }

    void SetPath(std::string path) { m_strPath = std::move(path); }
    const std::string& Path() const { return m_strPath; }

    // One read of the file. A file that is there but cannot be read, or is no regular file
    // (a FIFO would block), reads as empty and is said on standard error.
    IniSnapshot Load() const;
    // One read each; callers reading several keys use Load().
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    int ReadInt(const std::string& section, const std::string& key) const;

    // Every entry in one replacement of the file, or none (the reason comes back).
    FileResult WriteEntries(const std::vector<IniEntry>& entries) const;
    FileResult WriteString(const std::string& section, const std::string& key,
                           const std::string& value) const;
    FileResult WriteInt(const std::string& section, const std::string& key, int value) const;

  private:
    std::string m_strPath;
};

// The prompt for a settings write that failed: "保存失败: <path> <reason>".
std::string SaveFailureText(const FileResult& result);
