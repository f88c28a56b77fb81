// Where exports land and how the desktop is asked to show them.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

// Local time as "%Y年%m月%d日%H时%M分%S秒".
std::string DesktopFileStamp(std::time_t t);
// DesktopDir + "/" + prefix + stamp of now + extension, e.g. ("串口通信记录", ".txt").
std::string DesktopExportPath(const std::string& prefix, const std::string& extension);

// Hands a written file to the user's viewer for its type (xdg-open by default).
// Tests replace it so no viewer is ever launched; the result is not looked at.
using DesktopOpener = std::function<void(const std::string& path)>;
void SetDesktopOpener(DesktopOpener opener);
void OpenOnDesktop(const std::string& path);

// What an export reports to its caller: the system's reason on failure.
struct ExportResult {
    bool ok = true;
    std::string reason;
    explicit operator bool() const { return ok; }
};

// Writes `lines` (UTF-8) as GBK text, every line ended by CR LF, replacing the file.
// Opens nothing: the caller opens the file on success and reports the reason otherwise.
ExportResult WriteTextLines(const std::string& path, const std::vector<std::string>& lines);
