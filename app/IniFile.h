// INI reader and writer with the semantics of the classic private-profile functions:
// no cache, every call goes to the file; sections and keys compare without case;
// a missing file, section or key reads as the default; a write creates what is
// missing and keeps every other line as it was. Text is GBK on disk, UTF-8 here.
#pragma once

#include <string>

class CIniFile {
public:
    CIniFile() = default;
    explicit CIniFile(std::string path) : m_strPath(std::move(path)) {}
    virtual ~CIniFile() { m_strPath.clear(); }

    void SetPath(std::string path) { m_strPath = std::move(path); }
    const std::string& Path() const { return m_strPath; }

    // At most 259 bytes of the GBK value, returned as UTF-8.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Leading decimal number of the value (optional sign), 0 when missing or not a number.
    int ReadInt(const std::string& section, const std::string& key) const;
    // Results are reported, though the program's callers mostly ignore them.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) const;
    bool WriteInt(const std::string& section, const std::string& key, int value) const;

private:
    std::string m_strPath;
};
