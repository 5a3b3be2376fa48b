/*
 * Finds MIME types by file-name extension in a map filled by code or parsed from mime.types text.
 * Adding and looking up build their key the same way, so letter case and a leading dot make no
 * difference. One process-wide source is shared by the callers and can be replaced under a lock;
 * the system's table stands in when none is installed.
 */
#include "mail/msmimetypes.h"

#include "mail/msutils.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace ms {

namespace {

// ".txt", "txt" and "TXT" all give "TXT". At most one leading dot is dropped, so "." gives an
// empty key, which Add ignores and a lookup answers with an empty type.
std::string TableKey(std::string_view extension)
{
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    return txt::UpperCase(extension);
}

std::mutex g_sourceLock;
std::shared_ptr<const IMimeTypeSource> g_source;

} // namespace

TMimeTypeTable::TMimeTypeTable(std::initializer_list<std::pair<std::string, std::string>> entries)
{
    for (const auto &[ext, type] : entries)
        Add(ext, type);
}

void TMimeTypeTable::Add(std::string_view extension, std::string_view type)
{
    std::string key = TableKey(extension);
    if (!key.empty())
        types_[key] = std::string(type);
}

std::string TMimeTypeTable::TypeOfExtension(std::string_view extension) const
{
    std::string key = TableKey(extension);
    if (key.empty())
        return {};
    auto it = types_.find(key);
    return it == types_.end() ? std::string() : it->second;
}

TMimeTypesFile::TMimeTypesFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::ostringstream text;
    text << in.rdbuf();
    Parse(text.str(), table_);
}

void TMimeTypesFile::Parse(std::string_view text, TMimeTypeTable &table)
{
    for (const std::string &raw : ms::SplitLines(text)) {
        std::string_view line = raw;
        if (auto hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        std::vector<std::string_view> words;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && static_cast<unsigned char>(line[i]) <= 32)
                ++i;
            std::size_t start = i;
            while (i < line.size() && static_cast<unsigned char>(line[i]) > 32)
                ++i;
            if (i > start)
                words.push_back(line.substr(start, i - start));
        }
        if (words.size() < 2 || words[0].find('/') == std::string_view::npos)
            continue;
        for (std::size_t w = 1; w < words.size(); ++w)
            if (table.TypeOfExtension(words[w]).empty())
                table.Add(words[w], words[0]);
    }
}

std::string TMimeTypesFile::TypeOfExtension(std::string_view extension) const
{
    return table_.TypeOfExtension(extension);
}

std::shared_ptr<const IMimeTypeSource> MimeTypeSource()
{
    {
        // The lock covers only the pointer; the returned copy keeps its source alive even if
        // another is installed meanwhile.
        std::lock_guard lock(g_sourceLock);
        if (g_source)
            return g_source;
    }
    // Read once, on the first call that finds nothing installed; later edits of the file go
    // unseen.
    static const std::shared_ptr<const IMimeTypeSource> system = std::make_shared<TMimeTypesFile>();
    return system;
}

void SetMimeTypeSource(std::shared_ptr<const IMimeTypeSource> source)
{
    std::lock_guard lock(g_sourceLock);
    g_source = std::move(source);
}

} // namespace ms
