// The File menu's recent documents: at most nine paths, newest first, kept
// in the user's registry store under "MRU Documents" (values "1" to "9").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr std::size_t kRecentDocumentsMax = 9;

// The stored list, newest first; empty values are skipped.
std::vector<std::string> ReadRecentDocuments();
// Stores the list and removes the values beyond its end.
void WriteRecentDocuments(const std::vector<std::string> &list);
// Puts path first, dropping an earlier entry of the same path (letter case
// aside) and whatever falls beyond nine entries.
void PutRecentFirst(std::vector<std::string> &list, const std::string &path);
// Drops every entry that is path exactly (a file that is no longer there).
void DropRecent(std::vector<std::string> &list, const std::string &path);
