// FileSystem — the program directory and the few file operations the program needs.
//
// Paths are the program's own text (GBK) joined with "/"; they are converted to UTF-8 at the system call
// (ToNativePath), so a name in Chinese is stored on disk as UTF-8 like every other Linux file name.
// No path is cut to a fixed buffer: a path that cannot be made is an error.
//
// ProgramDir() is where the original kept everything "beside the program" (VLTClient.ini, users/, Log/):
// the --home value set by main(), else $VELINTA_HOME, else $XDG_DATA_HOME/velinta, else
// ~/.local/share/velinta. Tests point it at a temporary folder with SetProgramDir().
//
// Threads: any; ProgramDir() and SetProgramDir() are guarded by a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// The program directory (GBK text, no trailing "/"). Created on first use when it does not exist.
std::string ProgramDir();
void SetProgramDir(const std::string& dir);
// Picks "--home DIR" or "--home=DIR" out of the command line and makes it the program directory.
// True when the option was given.
bool ApplyHomeOption(int argc, char** argv);

// GBK path text to the name given to the system: "\" separators become "/" (never a GBK trail byte)
// and the text becomes UTF-8.
std::string ToNativePath(std::string_view gbkPath);

// A name the system gave back (a listed file or folder, UTF-8) as the program's GBK text.
std::string FromNativeName(std::string_view nativeName);

// a + "/" + b, without doubling a separator; an empty side gives the other.
std::string JoinPath(std::string_view a, std::string_view b);

// Creates one folder / every missing folder of a path, each with mode 0700 (the program's folders hold the
// user's history, logs and passwords). True when the folder exists afterwards ("already exists" is success;
// an existing folder keeps its mode).
bool MakeDir(const std::string& path);
bool MakeDirs(const std::string& path);

// Appends bytes to a file, creating it (0600) when absent; the file is closed again before returning,
// so the bytes are with the system when it returns. False when it cannot be opened or written whole.
bool AppendFile(const std::string& path, const void* data, size_t size);
bool AppendFile(const std::string& path, std::string_view bytes);
// Appends the first `length` bytes of the file `from` to the existing file `to`, copied by the system where
// it can (not through the program's memory), else through a buffer. False when either cannot be opened,
// `from` is shorter, or a read or write fails (`to` may then hold part of the bytes).
bool AppendFileTo(const std::string& from, const std::string& to, uint64_t length);

// A file that bytes are appended to and that stays open between appends: Append writes straight to the
// system (no buffer of ours), so the bytes are with the system when it returns, as with AppendFile, without
// opening the file each time. Another path closes the old file and opens the new one; a failed write
// reopens the file and tries once more. Threads: one at a time (the owner locks).
class AppendOnlyFile {
public:
    AppendOnlyFile() = default;
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;
    bool Append(const std::string& path, std::string_view bytes);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_path;
};

// Reads or writes exactly `size` bytes of an open file at `offset` (pread/pwrite, again after an interruption
// or a short transfer); false when the file ends first or the call fails.
bool ReadAt(int fd, void* out, size_t size, uint64_t offset);
bool WriteAt(int fd, const void* data, size_t size, uint64_t offset);

// Size in bytes; -1 when the file does not exist or is not a regular file.
int64_t FileSize(const std::string& path);
bool FileExists(const std::string& path);
bool DirExists(const std::string& path);

bool Rename(const std::string& from, const std::string& to);
// Renames only while nothing has the new name, decided by the system at the rename (another program may make
// a file there at any moment): 0, EEXIST when something has the name, else the system's error number.
int RenameNoReplace(const std::string& from, const std::string& to);
// Makes an empty file (0600) only when nothing has its name: true when it was made here.
bool CreateNewFile(const std::string& path);
// Opens a file for reading and writing, made when missing and emptied when there, the user's alone (0600,
// also a file that was there with another mode). Null on failure.
std::FILE* OpenOwnFileEmptied(const std::string& path);
// Copies a regular file, replacing the target when overwrite is set.
bool Copy(const std::string& from, const std::string& to, bool overwrite = true);
// Removes a file or a folder with everything below it, but only when it lies strictly inside root
// (after resolving "..", "." and symbolic links); anything else is refused and left alone.
bool RemoveTree(const std::string& path, const std::string& root);

}  // namespace platform
