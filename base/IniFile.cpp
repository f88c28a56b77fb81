/*
 * Reads and writes INI settings files that may be in GBK or UTF-8. IniSnapshot keeps the file's
 * bytes, splits them into lines with their own endings and indexes each section name (folded to
 * lower case) to a range of lines. Reads find the first section of a name, then its first matching
 * key, and return the value as UTF-8. CIniFile::Load reads the file again on every call.
 * WriteEntries checks every entry, re-reads and parses the file and turns it into UTF-8 when GBK
 * cannot hold an entry. It then replaces or inserts lines and rejoins them, endings unchanged,
 * before ReplaceFile writes the result. Line text is a string_view into m_data or into the strings
 * Own stores.
 */
#include "IniFile.h"

#include "GbkText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace {

// ReadString cuts each value to this many bytes, counted as GBK would store them.
constexpr std::size_t kMaxValueBytes = 259;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
    // No '\n' here: lines are already split on it.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

unsigned char LowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Case folding of ASCII letters. In GBK both bytes of a double-byte character are left alone
// (the trail byte may be an ASCII letter); in UTF-8 no byte of a longer character is ASCII.
bool EqualNoCase(std::string_view a, std::string_view b, bool utf8) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        // A GBK lead byte and the byte after it are compared exactly, so a trail byte 0x41 ('A')
        // does not match 0x61.
        if (!utf8 && ca >= 0x81 && i + 1 < a.size()) {
            if (ca != cb || a[i + 1] != b[i + 1]) {
                return false;
            }
            ++i;
            continue;
        }
        if (LowerAscii(ca) != LowerAscii(cb)) {
            return false;
        }
    }
    return true;
}

// Follows the same rule as EqualNoCase, so keys folded into the index match the names a lookup
// folds.
std::string Fold(std::string_view s, bool utf8) {
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (!utf8 && c >= 0x81) {
            ++i;
        } else {
            out[i] = static_cast<char>(LowerAscii(c));
        }
    }
    return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. `longForm`: a
// character of three or four bytes was seen.
bool ValidUtf8(std::string_view s, bool& ascii, bool& longForm) {
    ascii = true;
    longForm = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        ascii = false;
        int extra = 0;
        unsigned min = 0;
        unsigned cp = 0;
        // Worked example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, at least 0x80, so it is valid. C0
        // and C1 are excluded because they could only encode overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, min = 0x80, cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, min = 0x800, cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, min = 0x10000, cp = c & 0x07u;
        } else {
            return false;
        }
        // The lead byte needs `extra` bytes after it, so a lone E4 at the end fails.
        if (i + static_cast<std::size_t>(extra) >= s.size()) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((t & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (t & 0x3Fu);
        }
        // E0 80 80 gives 0, below 0x800, so it is overlong; ED A0 80 gives 0xD800, a surrogate.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        longForm = longForm || extra > 1;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// "[name]" opens a section; the name is what stands between the brackets, trimmed.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    // A bare "[" or a line not starting with '[' is no header; any text after ']' is ignored.
    if (line.size() < 2 || line.front() != '[') {
        return std::nullopt;
    }
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(line.substr(1, close - 1));
}

struct KeyValue {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyValue> ParseKeyValue(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    // A line with no '=' is not an entry; key and value are trimmed on both sides.
    KeyValue kv{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
    // Like the classic reader, a value enclosed in double quotes loses them.
    if (kv.value.size() >= 2 && kv.value.front() == '"' && kv.value.back() == '"') {
        kv.value = kv.value.substr(1, kv.value.size() - 2);
    }
    return kv;
}

// Cut to at most `max` bytes without splitting a GBK double-byte character.
std::string CutGbk(std::string_view s, std::size_t max) {
    std::size_t i = 0;
    while (i < s.size()) {
        // Worked example with max 259: a lead byte at offset 258 would end at 260, so the cut
        // falls at 258.
        const std::size_t step = static_cast<unsigned char>(s[i]) >= 0x81 ? 2 : 1;
        if (i + step > max) {
            break;
        }
        i += step;
    }
    // The min covers a lead byte in the last position, which steps i one past the end.
    return std::string(s.substr(0, std::min(i, s.size())));
}

// The same cut for UTF-8 text, counting what each character takes in GBK (one byte for ASCII,
// two for the rest).
std::string CutUtf8AsGbk(std::string_view s, std::size_t max) {
    std::size_t i = 0;
    std::size_t width = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The UTF-8 length comes from the lead byte; any non-ASCII character, even a four-byte
        // one, is counted as two GBK bytes.
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::size_t w = c < 0x80 ? 1 : 2;
        if (width + w > max) {
            break;
        }
        width += w;
        i += len;
    }
    return std::string(s.substr(0, std::min(i, s.size())));
}

// Why a name, key or value given to a write would not read back as given; "" when it would.
std::string WriteRefusal(const IniEntry& e) {
    bool ascii = true;
    bool longForm = false;
    for (const std::string* text : {&e.section, &e.key, &e.value}) {
        // CR or LF would split the entry into lines, and NUL ends the text in C strings.
        if (text->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return "值含有换行符";
        }
        if (!ValidUtf8(*text, ascii, longForm)) {
            return "值含有无效的文字编码";
        }
    }
    // Names must survive parsing: ']' would end a section name early, '=' would split the key, a
    // key starting with '[' would read as a header, and outer spaces would be trimmed away.
    if (e.section.empty() || e.section.find(']') != std::string::npos || e.key.empty() ||
        e.key.find('=') != std::string::npos || Trim(e.key) != e.key || e.key.front() == '[') {
        return "名称无效";
    }
    // Reading trims values and removes enclosing quotes, so such a value would not come back as
    // written.
    if (Trim(e.value) != e.value ||
        (e.value.size() >= 2 && e.value.front() == '"' && e.value.back() == '"')) {
        return "值的首尾有空白或引号";
    }
    return {};
}

// "有 104857600 字节，超过 1 MiB 的上限" and the like: what is wrong with a settings file that is there.
std::string FileProblemText(const FileContent& content) {
    // Size is checked before type, so an oversized file is reported by its byte count.
    if (content.tooLarge) {
        return "有 " + std::to_string(content.size) + " 字节，超过 1 MiB 的上限";
    }
    switch (content.type) {
    case S_IFDIR:
        return "是一个目录，不是文件";
    case S_IFIFO:
        return "是一个FIFO(命名管道)，不是文件";
    // Type 0 (unknown) and regular files were not refused for their type, so the read error itself
    // is reported.
    case 0:
    case S_IFREG:
        break;
    default:
        return "不是普通文件";
    }
    return "无法读取(" + content.reason + ")";
}

} // namespace

void AddNotice(SettingsNotices& notices, const std::string& text) {
    // Empty text is ignored and a repeated text is kept once, in the order it first came.
    if (!text.empty() && std::find(notices.begin(), notices.end(), text) == notices.end()) {
        notices.push_back(text);
    }
}

void AddNotices(SettingsNotices& notices, const SettingsNotices& more) {
    for (const std::string& text : more) {
        AddNotice(notices, text);
    }
}

bool TextIsUtf8(std::string_view data) {
    // A BOM settles it as UTF-8.
    if (data.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        return true;
    }
    bool ascii = true;
    bool longForm = false;
    // Otherwise it counts as UTF-8 only when valid and not pure ASCII, and when it either holds a
    // three- or four-byte character or is not valid GBK. Two-byte UTF-8 such as C3 A9 may also be
    // valid GBK and is then read as GBK.
    return ValidUtf8(data, ascii, longForm) && !ascii && (longForm || !GbkToUtf8Exact(data));
}

// The bytes live on the heap behind a unique_ptr, so the line views stay valid when the snapshot
// is moved.
IniSnapshot::IniSnapshot(std::string bytes) : m_data(std::make_unique<const std::string>(std::move(bytes))) {
    std::string_view data = *m_data;
    m_bUtf8 = TextIsUtf8(data);
    if (data.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        data.remove_prefix(kUtf8Bom.size());
        m_bBom = true;
    }
    m_lines.reserve(static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n')) + 1);
    std::size_t pos = 0;
    while (pos < data.size()) {
        const std::size_t nl = data.find('\n', pos);
        if (nl == std::string_view::npos) {
            // A last line with no newline gets an empty ending and is written back without one.
            m_lines.push_back({data.substr(pos), ""});
            break;
        }
        // A CR before the LF belongs to the ending, so each line keeps its own style when
        // rewritten.
        const bool crlf = nl > pos && data[nl - 1] == '\r';
        const std::size_t end = crlf ? nl - 1 : nl;
        m_lines.push_back({data.substr(pos, end - pos), crlf ? "\r\n" : "\n"});
        pos = nl + 1;
    }
    Index();
}

// Only the first section of a name counts; it runs to the next section header.
void IniSnapshot::Index() {
    m_sections.clear();
    std::pair<std::size_t, std::size_t>* open = nullptr;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (auto name = SectionName(m_lines[i].text)) {
            if (open) {
                open->second = i;
                open = nullptr;
            }
            // try_emplace keeps the first section of a folded name. Example: [A] at 0, [B] at 3,
            // [a] at 5 gives A (0,3) and B (3,5); [a] adds nothing and leaves no range open.
            auto [it, added] = m_sections.try_emplace(Fold(*name, m_bUtf8), i, m_lines.size());
            if (added) {
                open = &it->second;
            }
        }
    }
}

std::optional<std::string> IniSnapshot::ToFileText(const std::string& utf8) const {
    // In a GBK file, a name or value must convert exactly or there is nothing to use.
    return m_bUtf8 ? std::optional<std::string>(utf8) : Utf8ToGbkExact(utf8);
}

bool IniSnapshot::MakeUtf8() {
    if (m_bUtf8) {
        return true;
    }
    // A copy is converted so a failure leaves the snapshot as it was.
    std::vector<Line> lines = m_lines;
    for (Line& l : lines) {
        const std::optional<std::string> text = GbkToUtf8Exact(l.text);
        if (!text) {
            return false;
        }
        if (*text != l.text) {
            // Unchanged lines keep their views into m_data; only changed text is stored through
            // Own.
            l.text = Own(*text);
        }
    }
    m_lines = std::move(lines);
    m_bUtf8 = true;
    m_bBom = true; // so that the next reading cannot take it for GBK
    // The folding rule depends on the encoding, so the index is rebuilt.
    Index();
    return true;
}

std::string_view IniSnapshot::Own(std::string text) {
    return m_owned.emplace_back(std::move(text));
}

bool IniSnapshot::Lookup(const std::string& section, const std::string& key, std::string& value,
                         bool whole) const {
    const std::optional<std::string> fileSection = ToFileText(section);
    const std::optional<std::string> fileKey = ToFileText(key);
    if (!fileSection || !fileKey) {
        return false; // a name GBK cannot hold is in no GBK file
    }
    const auto it = m_sections.find(Fold(*fileSection, m_bUtf8));
    if (it == m_sections.end()) {
        return false;
    }
    // The header line itself is skipped; the first matching key before the range's end wins.
    for (std::size_t i = it->second.first + 1; i < it->second.second; ++i) {
        if (auto kv = ParseKeyValue(m_lines[i].text); kv && EqualNoCase(kv->key, *fileKey, m_bUtf8)) {
            if (whole) {
                // GBK values are converted with replacement, so a bad byte reads as U+FFFD rather
                // than failing.
                value = m_bUtf8 ? std::string(kv->value) : GbkToUtf8(kv->value);
            } else {
                value = m_bUtf8 ? CutUtf8AsGbk(kv->value, kMaxValueBytes)
                                : GbkToUtf8(CutGbk(kv->value, kMaxValueBytes));
            }
            return true;
        }
    }
    return false;
}

std::string IniSnapshot::ReadString(const std::string& section, const std::string& key,
                                    const std::string& def) const {
    std::string value;
    return Lookup(section, key, value, false) ? value : def;
}

std::string IniSnapshot::ReadWholeString(const std::string& section, const std::string& key,
                                         const std::string& def) const {
    std::string value;
    return Lookup(section, key, value, true) ? value : def;
}

int IniSnapshot::ReadInt(const std::string& section, const std::string& key) const {
    const std::string text = ReadString(section, key, "");
    errno = 0;
    char* end = nullptr;
    // strtoll skips leading spaces and stops at the first non-digit: "42ms" gives 42, "abc" gives
    // 0.
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        return 0;
    }
    // Out-of-range text saturates: "3000000000" gives INT_MAX.
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

IniSnapshot CIniFile::Load() const {
    FileContent content = ReadRegularFile(m_strPath, kMaxSettingsFileBytes);
    if (content.state == FileContent::State::Ok) {
        return IniSnapshot(std::move(content.data));
    }
    // A missing file gives an empty snapshot with no problem; only a file that is there but
    // unreadable leaves a notice.
    IniSnapshot empty;
    if (content.state == FileContent::State::Failed) {
        std::fprintf(stderr, "korvane: %s: %s; its settings are not used\n", m_strPath.c_str(),
                     content.reason.c_str());
        empty.m_problem =
            "设置文件 " + m_strPath + " " + FileProblemText(content) + "，未读取，已使用默认设置";
    }
    return empty;
}

std::string CIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    // Each call reads the file again; LoadConfig takes one snapshot for all its keys.
    return Load().ReadString(section, key, def);
}

int CIniFile::ReadInt(const std::string& section, const std::string& key) const {
    return Load().ReadInt(section, key);
}

FileResult CIniFile::WriteEntries(const std::vector<IniEntry>& entries) const {
    if (m_strPath.empty()) {
        return FileFailure(m_strPath, ENOENT);
    }
    for (const IniEntry& e : entries) {
        // All entries are checked before anything is read, so one bad entry writes none.
        if (const std::string refusal = WriteRefusal(e); !refusal.empty()) {
            return {false, "[" + e.section + "] " + e.key + ": " + refusal, m_strPath};
        }
    }
    // A file that is there but cannot be read (or is too large to be ours) is not replaced by
    // one holding only these keys.
    const FileContent old = ReadRegularFile(m_strPath, kMaxSettingsFileBytes);
    // A missing file is not Failed; it goes ahead with no data and the write creates it.
    if (old.state == FileContent::State::Failed) {
        return {false, FileProblemText(old), m_strPath};
    }
    IniSnapshot file(old.data);
    for (const IniEntry& e : entries) {
        // One entry GBK cannot hold converts the whole file, once, and the rest then fit as well.
        if (!file.ToFileText(e.section) || !file.ToFileText(e.key) || !file.ToFileText(e.value)) {
            // GBK cannot hold it: the whole file becomes UTF-8, never "?".
            if (!file.MakeUtf8()) {
                return {false,
                        "[" + e.section + "] " + e.key +
                            ": 文字无法以GBK保存，而文件中有不是GBK的字节，不能改存为UTF-8",
                        m_strPath};
            }
            break;
        }
    }
    std::vector<IniSnapshot::Line>& lines = file.m_lines;
    const bool utf8 = file.m_bUtf8;
    // CR LF is used for an empty or new file; otherwise the first ending found is reused.
    std::string_view eol = "\r\n";
    for (const auto& l : lines) {
        if (!l.ending.empty()) {
            eol = l.ending;
            break;
        }
    }
    for (const IniEntry& e : entries) {
        // Every entry converts by now: either all did in GBK, or the file is UTF-8, where the text
        // is returned as it is.
        const std::string section = *file.ToFileText(e.section);
        const std::string key = *file.ToFileText(e.key);
        const std::string_view entry = file.Own(key + "=" + *file.ToFileText(e.value));
        // Where the key is, or where it goes: after the last non-blank line of the first
        // section of that name.
        bool inSection = false;
        std::optional<std::size_t> sectionLine;
        std::optional<std::size_t> keyLine;
        std::size_t lastContent = 0;
        // The scan ends at the matching key or at the next header after the wanted section.
        for (std::size_t i = 0; i < lines.size() && !keyLine; ++i) {
            if (auto name = SectionName(lines[i].text)) {
                if (inSection) {
                    break;
                }
                inSection = EqualNoCase(*name, section, utf8);
                if (inSection) {
                    // lastContent starts at the header, so in an empty section the entry goes
                    // right after it.
                    sectionLine = lastContent = i;
                }
                continue;
            }
            if (!inSection) {
                continue;
            }
            if (!Trim(lines[i].text).empty()) {
                lastContent = i;
            }
            if (auto kv = ParseKeyValue(lines[i].text); kv && EqualNoCase(kv->key, key, utf8)) {
                keyLine = i;
            }
        }
        if (keyLine) {
            // An existing key's line is replaced in place and keeps its own ending.
            lines[*keyLine].text = entry;
        } else if (sectionLine) {
            // The line before the insertion needs an ending when it was the file's last line.
            // Example: "[COMM]\r\nPORT=1\r\n\r\n[MB]" with BAUD=3 puts the new line after PORT=1,
            // before the blank line.
            if (lines[lastContent].ending.empty()) {
                lines[lastContent].ending = eol;
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastContent) + 1,
                         IniSnapshot::Line{entry, eol});
        } else {
            // A section not found is appended at the end of the file, after an ending is added to
            // a last line that has none.
            if (!lines.empty() && lines.back().ending.empty()) {
                lines.back().ending = eol;
            }
            lines.push_back({file.Own("[" + section + "]"), eol});
            lines.push_back({entry, eol});
        }
    }
    // A BOM is written when the file had one or MakeUtf8 set it.
    std::string out(file.m_bBom ? kUtf8Bom : std::string_view());
    for (const auto& l : lines) {
        out += l.text;
        out += l.ending;
    }
    // The content read before is passed along with the new text.
    return ReplaceFile(m_strPath, out, old);
}

FileResult CIniFile::WriteString(const std::string& section, const std::string& key,
                                 const std::string& value) const {
    return WriteEntries({{section, key, value}});
}

FileResult CIniFile::WriteInt(const std::string& section, const std::string& key, int value) const {
    return WriteString(section, key, std::to_string(value));
}

std::string SaveFailureText(const FileResult& result) {
    return "保存失败: " + result.path + " " + result.reason;
}
