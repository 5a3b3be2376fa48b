// Program folders and the path resolver.
//
// The program folder is $TARROW_HOME when set, else $XDG_DATA_HOME/tarrow
// (usually ~/.local/share/tarrow). Per-user configuration lives under
// $XDG_CONFIG_HOME/tarrow, per-user run-time files (the single-instance lock
// and hand-off socket) under $XDG_RUNTIME_DIR/tarrow or /tmp/tarrow-<uid>.
//
// Every file name the program uses goes through ResolvePath: backslashes
// become slashes, doubled separators count as one, and each name matches an
// existing entry regardless of letter case (ASCII), so "Documents\x.log" and
// "documents/X.LOG" name the same file.
//
// Modes: the people who share a program folder are one group. Its folders
// are created 0770 and its files 0660 (the password key 0640), exactly,
// whatever the umask; nothing is open to others. A folder shared the usual
// Linux way (owned by the group, with the set-group-ID bit) hands its group
// to everything made in it, and the folders made in it keep the bit. Per-user files (the
// registry store, the run-time folder) are owner-only. The program runs
// with the umask kProgramUmask, so files that other code creates follow
// the same rule.
#pragma once

#include <string>
#include <string_view>

namespace os {

inline constexpr unsigned kSharedFolderMode = 0770;
inline constexpr unsigned kSharedFileMode = 0660;
inline constexpr unsigned kKeyFileMode = 0640;
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kProgramUmask = 007;

// The program folder, ending with "/". Not created here.
std::string ProgramFolder();
// The per-user configuration folder ($XDG_CONFIG_HOME/tarrow/), ending with "/".
std::string ConfigFolder();
// The per-user run-time folder, ending with "/". Created owner-only when
// missing; throws EInOutError when it cannot be created or when it exists but
// is not a folder owned by this user and closed to everybody else.
std::string RuntimeFolder();

// Backslashes to slashes, runs of separators to one (a leading "//" too).
std::string NormalizeSeparators(std::string_view path);

// The path with separators normalised and every component replaced by the
// spelling of an existing entry of its folder that matches it without regard
// to ASCII case (an exact match wins). Components that match nothing are kept
// as written, so the result names where a new file would go. A trailing
// separator is kept.
std::string ResolvePath(std::string_view path);

// True when the (resolved) path names an existing file or folder.
bool PathExists(std::string_view path);
bool DirExists(std::string_view path);

// Creates one folder level when it does not exist; a folder created here
// gets exactly mode, and keeps the set-group-ID bit it takes from a parent
// that has it (a folder shared with a group that way stays shared all the
// way down). A folder that exists is left as it is. Throws EInOutError when
// it cannot be created.
void CreateDirIfMissing(std::string_view path, unsigned mode = kSharedFolderMode);
// Creates the folder and every missing parent, each with mode.
void CreateDirTree(std::string_view path, unsigned mode = kSharedFolderMode);

// Creates the file path, which must not exist yet, and opens it with flags
// (O_CREAT and O_EXCL are added); the file gets exactly mode. Returns the
// descriptor, or -1 with errno set (EEXIST when the file exists).
int CreateFileWithMode(const std::string &path, int flags, unsigned mode = kSharedFileMode);

// Opens path for appending (write only), creating it with exactly mode when
// it does not exist; a file another process makes meanwhile is opened as it
// is. Returns the descriptor, or -1 with errno set; *created (when given)
// tells whether this call made the file.
int OpenForAppend(const std::string &path, bool *created = nullptr,
                  unsigned mode = kSharedFileMode);

// Appends "/" when missing (an empty path stays empty).
std::string WithSlash(std::string_view path);

} // namespace os
