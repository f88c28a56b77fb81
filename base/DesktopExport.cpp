/*
 * Names export files by local time, writes text exports line by line into files it creates new,
 * and hands finished files to a replaceable opener. A TextLinesWriter is used in the order Open,
 * any number of WriteLine, then Finish. The first error is kept in m_errno, and the result Finish
 * returns reports it. WriteTextLines runs that sequence over a vector of lines. OpenOnDesktop
 * calls whatever SetDesktopOpener installed last, and by default starts xdg-open without a shell.
 */
#include "DesktopExport.h"

#include "GbkText.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment handed to the viewer, so it sees the same display and desktop settings.
extern char** environ;

namespace {

void SpawnXdgOpen(const std::string& path) {
    // No shell between us and the path; a detached waiter reaps the child so that
    // the window never blocks on the viewer and no zombie stays behind.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The viewer's standard streams go to /dev/null so its output never mixes with this program's.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string arg = path;
    char prog[] = "xdg-open";
    char* argv[] = {prog, arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH; when the spawn fails nothing is reported and no waiter thread is
    // started.
    if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ) == 0) {
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
    posix_spawn_file_actions_destroy(&actions);
}

DesktopOpener& Opener() {
    // A function-local static, so the default is in place on first use whatever the order of
    // static initialisation.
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
    // An empty function restores xdg-open rather than leaving a callable that would throw.
    Opener() = opener ? std::move(opener) : SpawnXdgOpen;
}

void OpenOnDesktop(const std::string& path) {
    Opener()(path);
}

ExportResult WriteTextLines(const std::string& path, const std::vector<std::string>& lines) {
    TextLinesWriter writer;
    if (ExportResult r = writer.Open(path); !r) {
        return r;
    }
    for (const std::string& line : lines) {
        // Writing stops at the first failure; Finish still runs, closes the file and reports that
        // failure.
        if (!writer.WriteLine(line)) {
            break;
        }
    }
    return writer.Finish();
}

TextLinesWriter::~TextLinesWriter() {
    if (m_file) {
        std::fclose(m_file);
    }
}

ExportResult TextLinesWriter::Open(const std::string& path) {
    m_errno = 0;
    NewFile made = CreateNewFile(path);
    // The path is kept even on failure so every report names the file that was attempted.
    m_path = made.result.path;
    if (!made.result) {
        return made.result;
    }
    m_file = fdopen(made.fd, "wb");
    if (!m_file) {
        const int err = errno;
        // fdopen did not take the descriptor, so it is closed here.
        close(made.fd);
        return FileFailure(m_path, err);
    }
    return made.result;
}

bool TextLinesWriter::WriteLine(const std::string& line) {
    if (!m_file || m_errno) {
        return false;
    }
    // The line ending is added after conversion, so CR LF is the same two bytes in both encodings.
    const std::string bytes = (m_encoding == LineEncoding::Gbk ? Utf8ToGbk(line) : line) + "\r\n";
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) {
        // fwrite need not set errno on a short write, so EIO stands in to keep m_errno nonzero.
        m_errno = errno ? errno : EIO;
    }
    return m_errno == 0;
}

ExportResult TextLinesWriter::Finish() {
    if (!m_file) {
        return FileFailure(m_path, m_errno);
    }
    // Each later step still runs after an earlier failure so the file is always closed, but only
    // the first error is kept.
    if (std::fflush(m_file) != 0 && !m_errno) {
        m_errno = errno ? errno : EIO;
    }
    if (fsync(fileno(m_file)) != 0 && !m_errno) {
        m_errno = errno;
    }
    if (std::fclose(m_file) != 0 && !m_errno) {
        m_errno = errno ? errno : EIO;
    }
    // Cleared so the destructor does not close the stream a second time.
    m_file = nullptr;
    return m_errno ? FileFailure(m_path, m_errno) : ExportResult{true, "", m_path};
}
