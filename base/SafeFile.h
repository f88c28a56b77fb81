// How the program reads and writes its own files: settings are read only from regular files
// and replaced whole through a private temporary file that keeps the old file's mode; new files
// (exports) are only ever created, never opened when a file or a link already has the name.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// Outcome of writing a file: the system's reason on failure and the file it concerns.
struct FileResult {
    bool ok = true;
    std::string reason;
    std::string path; // the file written; on failure the one that could not be
    explicit operator bool() const { return ok; }
};
FileResult FileFailure(const std::string& path, int err);

struct FileContent {
    enum class State { Ok, Missing, Failed };
    State state = State::Missing;
    std::string data;
    std::string reason; // why a file that is there could not be read
    mode_t mode = 0;    // permission bits of a file that was read
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t type = 0;    // S_IFMT bits of what is at the path, when something is
    long long size = 0; // its size in bytes
    bool tooLarge = false;
};
// Reads the whole file. A name that is not a regular file (FIFO, device, directory) is not
// opened for reading at all, so it can never block the caller; it is a failure with a reason.
// So is a file larger than maxBytes (when that is not negative), which is not read.
FileContent ReadRegularFile(const std::string& path, long long maxBytes = -1);

// Replaces path with data atomically and durably: a mkstemp file beside it is written, synced,
// given the mode (and, where allowed, the owner) of `old` when that was read, else 0666 less the
// umask, then renamed over path. A link at path is replaced, never written through.
FileResult ReplaceFile(const std::string& path, std::string_view data, const FileContent& old);

// Puts a complete file holding data at path unless the name is taken by now (by a file or a
// link), which is kept and is no failure: the data goes into a synced file beside path, 0666
// less the umask, that then takes the name without replacing anything.
FileResult PlaceNewFile(const std::string& path, std::string_view data);

struct NewFile {
    int fd = -1; // open for writing when result.ok; the caller closes it
    FileResult result;
};
// Creates a file that did not exist: path itself, or when that name is taken (by a file or a
// link) "<name>(2).<ext>", "(3)" and so on. Never opens an existing file, never follows a link.
NewFile CreateNewFile(const std::string& path);
// CreateNewFile, then data written, synced and closed.
FileResult WriteNewFile(const std::string& path, std::string_view data);
// Syncs and closes a file of CreateNewFile, keeping the first failure of the write in err.
void FinishNewFile(int fd, int& err);
