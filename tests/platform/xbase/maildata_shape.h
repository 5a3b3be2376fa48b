// The shape of the program's message table (app/mailtable.h) in the forms
// the table-engine tests, the index check tool and the benchmarks use: the
// fields as engine field definitions, the tags as name/expression pairs.
#pragma once

#include <array>
#include <iterator>
#include <vector>

#include "app/mailtable.h"
#include "platform/xbase/xbfile.h"

namespace xbtest {

inline constexpr auto kMailTags = [] {
    std::array<std::array<const char *, 2>, std::size(kMailDataTags)> tags{};
    for (std::size_t i = 0; i < tags.size(); ++i)
        tags[i] = {kMailDataTags[i].Name, kMailDataTags[i].Expression};
    return tags;
}();

inline std::vector<xb::FieldDef> MailFields()
{
    std::vector<xb::FieldDef> out;
    for (const TTableField &f : kMailDataFields) {
        xb::FieldDef d;
        d.name = f.Name;
        d.type = f.Type;
        d.length = f.Width;
        out.push_back(d);
    }
    return out;
}

} // namespace xbtest
