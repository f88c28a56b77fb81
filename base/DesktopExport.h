// Where exports land and how the desktop is asked to show them.
#pragma once

#include "SafeFile.h"

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// Local time as "%Y年%m月%d日%H时%M分%S秒".
std::string DesktopFileStamp(std::time_t t);
// desktopDir + "/" + prefix + stamp of now + extension, e.g. ("串口通信记录", ".txt"): the name an
// export asks for; the file made may carry a number when that name is taken.
std::string DesktopExportPath(const std::string& desktopDir, const std::string& prefix,
                              const std::string& extension);

// Hands a written file to the user's viewer for its type (xdg-open by default).
// Tests replace it so no viewer is ever launched; the result is not looked at.
using DesktopOpener = std::function<void(const std::string& path)>;
void SetDesktopOpener(DesktopOpener opener);
void OpenOnDesktop(const std::string& path);

// What an export reports to its caller: the file it made (path), or the system's reason.
using ExportResult = FileResult;

// Writes `lines` (UTF-8) as GBK text, every line ended by CR LF, into a new file: at path, or
// beside it under a numbered name when path is taken (CreateNewFile); never into an existing file.
// Opens nothing: the caller opens result.path on success and reports the reason otherwise.
ExportResult WriteTextLines(const std::string& path, const std::vector<std::string>& lines);

// How a TextLinesWriter stores its UTF-8 lines: as GBK text (the program's own exports) or as
// they are (files for other programs, e.g. CSV).
enum class LineEncoding { Gbk, Utf8 };

// The same, line by line, so that an export of any length needs no memory of its own.
class TextLinesWriter {
  public:
    explicit TextLinesWriter(LineEncoding encoding = LineEncoding::Gbk) : m_encoding(encoding) {}
    ~TextLinesWriter();
    TextLinesWriter(const TextLinesWriter&) = delete;
    TextLinesWriter& operator=(const TextLinesWriter&) = delete;

    ExportResult Open(const std::string& path);
    // False once a write failed; Finish then says why.
    bool WriteLine(const std::string& line);
    // Syncs and closes; reports the first failure on the way.
    ExportResult Finish();

  private:
    LineEncoding m_encoding;
    std::FILE* m_file = nullptr;
    std::string m_path;
    int m_errno = 0;
};
