// INI reader and writer with the semantics of the classic private-profile functions:
// sections and keys compare without case; a missing file, section or key reads as the
// default; a write creates what is missing and keeps every other line as it was.
// A file is read once per Load() into an IniSnapshot, whose reads cost no I/O. On disk the
// text is GBK, or UTF-8 when the file says so by a byte-order mark or its bytes leave no doubt;
// the program sees UTF-8. A write keeps the file's encoding and line ends; text GBK cannot hold
// turns a GBK file into UTF-8 with a byte-order mark rather than into "?".
#pragma once

#include "SafeFile.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Settings files above this size are not read: they are not ours, and would cost seconds and
// hundreds of megabytes at every load and save.
inline constexpr long long kMaxSettingsFileBytes = 1024 * 1024;

// What a loader did not take from a settings file, in words for the user: the window shows
// them once it is up, the service logs them.
using SettingsNotices = std::vector<std::string>;
// Appends `text` unless it is empty or already there (several loaders read one file).
void AddNotice(SettingsNotices& notices, const std::string& text);
void AddNotices(SettingsNotices& notices, const SettingsNotices& more);

// UTF-8 only on real evidence: a byte-order mark, or valid UTF-8 with a character of three or
// four bytes or with bytes GBK would not hold. Ordinary GBK text ("水站 1#") often happens to be
// valid UTF-8 of two-byte characters only, and is GBK.
bool TextIsUtf8(std::string_view bytes);

class IniSnapshot {
  public:
    IniSnapshot() = default; // no file: every read gives its default
    explicit IniSnapshot(std::string bytes);

    // At most 259 bytes of the value in its GBK form, returned as UTF-8.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // The whole value, for the program's own keys that are longer (device paths).
    std::string ReadWholeString(const std::string& section, const std::string& key,
                                const std::string& def) const;
    // Leading decimal number of the value (optional sign), 0 when missing or not a number.
    int ReadInt(const std::string& section, const std::string& key) const;
    bool IsUtf8() const { return m_bUtf8; }
    bool HasBom() const { return m_bBom; }
    // Why the file was there but not read (too large, no regular file, unreadable), in words
    // for the user; "" when it was read or is missing.
    const std::string& Problem() const { return m_problem; }

  private:
    friend class CIniFile;
    // Views into the file's bytes, or into m_owned for lines a write changed or added: a load
    // makes no string per line.
    struct Line {
        std::string_view text;   // without the line end, in the file's encoding
        std::string_view ending; // "\r\n", "\n" or "" for a last line without one
    };
    // The text in the file's encoding; nothing when a GBK file cannot hold it.
    std::optional<std::string> ToFileText(const std::string& utf8) const;
    bool Lookup(const std::string& section, const std::string& key, std::string& value, bool whole) const;
    // Turns a GBK file's lines into UTF-8 for a text GBK cannot hold; false when a line is not
    // valid GBK (it would be changed).
    bool MakeUtf8();
    void Index();
    std::string_view Own(std::string text);

    std::unique_ptr<const std::string> m_data; // where it is stays put when the snapshot moves
    std::deque<std::string> m_owned;
    std::vector<Line> m_lines;
    bool m_bUtf8 = false;
    bool m_bBom = false;
    std::string m_problem;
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

    // One read of the file. A file that is there but cannot be read, is no regular file (a FIFO
    // would block) or is larger than kMaxSettingsFileBytes reads as empty; the snapshot's
    // Problem() says why, and so does standard error.
    IniSnapshot Load() const;
    // One read each; callers reading several keys use Load().
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    int ReadInt(const std::string& section, const std::string& key) const;

    // Every entry in one replacement of the file, or none (the reason comes back). A section,
    // key or value that would not read back as given (a line end in it, blanks or quotes around
    // a value, bytes that are not UTF-8) is refused, so nothing can add lines of its own.
    FileResult WriteEntries(const std::vector<IniEntry>& entries) const;
    FileResult WriteString(const std::string& section, const std::string& key,
                           const std::string& value) const;
    FileResult WriteInt(const std::string& section, const std::string& key, int value) const;

  private:
    std::string m_strPath;
};

// The prompt for a settings write that failed: "保存失败: <path> <reason>".
std::string SaveFailureText(const FileResult& result);
