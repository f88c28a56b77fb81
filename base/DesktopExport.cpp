#include "DesktopExport.h"

#include "GbkText.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

void SpawnXdgOpen(const std::string& path) {
    // No shell between us and the path; a detached waiter reaps the child so that
    // the window never blocks on the viewer and no zombie stays behind.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string arg = path;
    char prog[] = "xdg-open";
    char* argv[] = {prog, arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ) == 0) {
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
    posix_spawn_file_actions_destroy(&actions);
}

DesktopOpener& Opener() {
    static DesktopOpener opener = SpawnXdgOpen;
    return opener;
}

} // namespace

std::string DesktopFileStamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[128];
    std::strftime(buf, sizeof buf, "%Y年%m月%d日%H时%M分%S秒", &tm);
    return buf;
}

std::string DesktopExportPath(const std::string& desktopDir, const std::string& prefix,
                              const std::string& extension) {
    return desktopDir + "/" + prefix + DesktopFileStamp(std::time(nullptr)) + extension;
}

void SetDesktopOpener(DesktopOpener opener) {
    Opener() = opener ? std::move(opener) : SpawnXdgOpen;
}

void OpenOnDesktop(const std::string& path) {
    Opener()(path);
}

ExportResult WriteTextLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) {
        bytes += Utf8ToGbk(line);
        bytes += "\r\n";
    }
    return WriteNewFile(path, bytes);
}
