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
#pragma once

#include <string>
#include <string_view>

namespace os {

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

// Creates one folder level with the given mode when it does not exist.
// Throws EInOutError when it cannot be created.
void CreateDirIfMissing(std::string_view path, unsigned mode = 0700);
// Creates the folder and every missing parent.
void CreateDirTree(std::string_view path, unsigned mode = 0700);

// Appends "/" when missing (an empty path stays empty).
std::string WithSlash(std::string_view path);

} // namespace os
