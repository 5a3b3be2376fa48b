/*
 * Loads, saves and reorders a short list of document paths. Reordering works on the caller's
 * vector alone, so a change reaches the registry when WriteRecentDocuments is called afterwards.
 */
#include "app/recentdocs.h"
#include "platform/os/registry.h"
#include "platform/text/ascii.h"

#include <algorithm>

namespace {

constexpr const char *kRecentKey = "\\Software\\Fenwhistle\\tarrow\\MRU Documents";

} // namespace

std::vector<std::string> ReadRecentDocuments()
{
    std::vector<std::string> list;
    const os::RegistryStore store = os::RegistryStore::ForUser();
    // Gaps close up: with "1" and "3" stored and "2" absent, the list gets two entries.
    for (std::size_t i = 0; i < kRecentDocumentsMax; ++i)
        if (auto v = store.Read(kRecentKey, std::to_string(i + 1)); v && !v->empty())
            list.push_back(*v);
    return list;
}

void WriteRecentDocuments(const std::vector<std::string> &list)
{
    const os::RegistryStore store = os::RegistryStore::ForUser();
    for (std::size_t i = 0; i < kRecentDocumentsMax; ++i) {
        const std::string name = std::to_string(i + 1);
        if (i < list.size())
            store.Write(kRecentKey, name, list[i]);
        else
            store.Remove(kRecentKey, name);
    }
}

void PutRecentFirst(std::vector<std::string> &list, const std::string &path)
{
    // path must not refer to an element of list, because this erase moves or destroys elements
    // before path is read for the insert below.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::string &p) { return txt::SameText(p, path); }),
               list.end());
    list.insert(list.begin(), path);
    if (list.size() > kRecentDocumentsMax)
        list.resize(kRecentDocumentsMax);
}

void DropRecent(std::vector<std::string> &list, const std::string &path)
{
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
}
