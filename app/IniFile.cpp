/*
 * Reads and writes one INI file, loading the whole file again on every call. ReadAll gets the
 * bytes, SplitLines keeps each line's ending, and Find locates the first matching section and the
 * first matching key in it, without regard to ASCII case. WriteString edits that line list and
 * replaces the file through a temporary file and a rename. Section, key and value are converted to
 * GBK before matching or writing, and a value is converted back to UTF-8 when read; lines a write
 * does not touch keep their bytes and endings.
 */
#include "IniFile.h"

#include "GbkText.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Values that are read are cut to this many bytes in their GBK form.
constexpr std::size_t kMaxValueBytes = 259;

struct Line {
    std::string text;   // without the line end
    std::string ending; // "\r\n", "\n" or "" for a last line without one
};

std::optional<std::string> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string data;
    char buf[8192];
    // The last, partial read sets the stream's fail state, but gcount still reports its bytes, so
    // they are appended too.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.append(buf, static_cast<std::size_t>(in.gcount()));
    }
    return data;
}

std::vector<Line> SplitLines(const std::string& data) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    // Empty data gives no lines; a final "\n" adds no empty line, so "a\n" gives one line, text
    // "a" and ending "\n".
    while (pos < data.size()) {
        const std::size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back({data.substr(pos), ""});
            break;
        }
        // nl > pos keeps the check inside the line; only a "\r" directly before "\n" counts as
        // part of the ending.
        const bool crlf = nl > pos && data[nl - 1] == '\r';
        const std::size_t end = crlf ? nl - 1 : nl;
        lines.push_back({data.substr(pos, end - pos), crlf ? "\r\n" : "\n"});
        pos = nl + 1;
    }
    return lines;
}

std::string_view Trim(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Case folding of ASCII letters that leaves both bytes of a GBK double-byte character
// alone (their trail byte may be an ASCII letter).
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        // A byte of 0x81 or more and the byte after it form a pair that must match exactly, so a
        // trail byte 'A' never equals 'a'; a high byte at the very end falls through to the ASCII
        // fold, which leaves it unchanged.
        if (ca >= 0x81 && i + 1 < a.size()) {
            if (ca != cb || a[i + 1] != b[i + 1]) {
                return false;
            }
            ++i;
            continue;
        }
        const auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        if (lower(ca) != lower(cb)) {
            return false;
        }
    }
    return true;
}

// "[name]" opens a section; the name is what stands between the brackets, trimmed.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    // "[" alone or "[abc" without "]" is no header; text after "]" is ignored, so "[ Comm ] x"
    // names "Comm" and "[]" names the empty section.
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
    // The first "=" splits the line: "a=b=c" gives key "a" and value "b=c"; a line with no "="
    // never matches a key.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    KeyValue kv{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
    // Like the classic reader, a value enclosed in double quotes loses them.
    if (kv.value.size() >= 2 && kv.value.front() == '"' && kv.value.back() == '"') {
        kv.value = kv.value.substr(1, kv.value.size() - 2);
    }
    return kv;
}

struct Location {
    bool sectionFound = false;
    std::size_t sectionLine = 0;  // index of the "[section]" line
    // A new key is inserted after this line, so it goes ahead of the blank lines that separate the
    // section from the next one.
    std::size_t lastContent = 0;  // last non-blank line of the section (or the header)
    std::optional<std::size_t> keyLine;
    std::string value;
};

Location Find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location loc;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text = lines[i].text;
        if (auto name = SectionName(text)) {
            if (inSection) {
                // Stops at the next header after the matching section, so a later section with the
                // same name is never searched.
                break; // only the first section of that name counts
            }
            inSection = EqualNoCase(*name, section);
            if (inSection) {
                loc.sectionFound = true;
                loc.sectionLine = i;
                loc.lastContent = i;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (!Trim(text).empty()) {
            loc.lastContent = i;
        }
        // The scan goes on after the key is found only to move lastContent; a repeated key keeps
        // the first value.
        if (loc.keyLine) {
            continue;
        }
        if (auto kv = ParseKeyValue(text); kv && EqualNoCase(kv->key, key)) {
            loc.keyLine = i;
            loc.value = std::string(kv->value);
        }
    }
    return loc;
}

// New lines take the first ending found in the file; a file with no ending at all (empty, or a
// single line) gets "\r\n".
std::string DominantEnding(const std::vector<Line>& lines) {
    for (const Line& l : lines) {
        if (!l.ending.empty()) {
            return l.ending;
        }
    }
    return "\r\n";
}

// Cut to at most `max` bytes without splitting a GBK double-byte character.
std::string CutGbk(const std::string& s, std::size_t max) {
    if (s.size() <= max) {
        return s;
    }
    std::size_t i = 0;
    while (i < max) {
        // A lead byte takes two bytes; a pair that would pass max is dropped whole, so with max
        // 259 and a lead byte at 258 the result is 258 bytes long.
        const std::size_t step = static_cast<unsigned char>(s[i]) >= 0x81 ? 2 : 1;
        if (i + step > max) {
            break;
        }
        i += step;
    }
    return s.substr(0, i);
}

bool ReplaceFile(const std::string& path, const std::string& data) {
    // Write beside the file and rename over it, so a crash never leaves half a file.
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Every step runs even after an earlier one failed; fsync puts the data on disk before the
    // rename makes the name point to it.
    ok = (std::fflush(f) == 0) && ok;
    ok = (fsync(fileno(f)) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        // On any failure the temporary file is removed and the original file stays as it was.
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string CIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    // A missing or unreadable file reads as def.
    const auto data = ReadAll(m_strPath);
    if (!data) {
        return def;
    }
    const Location loc = Find(SplitLines(*data), Utf8ToGbk(section), Utf8ToGbk(key));
    if (!loc.keyLine) {
        return def;
    }
    return GbkToUtf8(CutGbk(loc.value, kMaxValueBytes));
}

int CIniFile::ReadInt(const std::string& section, const std::string& key) const {
    const std::string text = ReadString(section, key, "");
    // The value is read the way strtoll reads it: leading spaces and a sign are accepted, and
    // "12abc" gives 12, while "abc" or an empty value gives 0 through the end check.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        return 0;
    }
    // Values outside int are clamped, so "99999999999" gives INT_MAX.
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

bool CIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) const {
    // An empty path is refused without touching the disk.
    if (m_strPath.empty()) {
        return false;
    }
    const std::string gSection = Utf8ToGbk(section);
    const std::string gKey = Utf8ToGbk(key);
    const std::string gValue = Utf8ToGbk(value);
    // A missing file counts as empty, so the write creates it.
    std::vector<Line> lines = SplitLines(ReadAll(m_strPath).value_or(""));
    const std::string eol = DominantEnding(lines);
    const Location loc = Find(lines, gSection, gKey);
    const std::string entry = gKey + "=" + gValue;

    // An existing key is rewritten in place; otherwise the entry goes at the end of its section,
    // or into a new section added at the end of the file.
    if (loc.keyLine) {
        lines[*loc.keyLine].text = entry;
    } else if (loc.sectionFound) {
        Line& after = lines[loc.lastContent];
        // The section's last line may be the file's last line with no ending; it gets one so the
        // entry starts on a line of its own.
        if (after.ending.empty()) {
            after.ending = eol;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(loc.lastContent) + 1, Line{entry, eol});
    } else {
        if (!lines.empty() && lines.back().ending.empty()) {
            lines.back().ending = eol;
        }
        lines.push_back({"[" + gSection + "]", eol});
        lines.push_back({entry, eol});
    }

    std::string out;
    for (const Line& l : lines) {
        out += l.text;
        out += l.ending;
    }
    return ReplaceFile(m_strPath, out);
}

bool CIniFile::WriteInt(const std::string& section, const std::string& key, int value) const {
    // The number is written as decimal text.
    return WriteString(section, key, std::to_string(value));
}
