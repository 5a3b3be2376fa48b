// The shape of the program's message table, for the table-engine tests,
// the index check tool and the benchmarks: its fields and its index tags in
// creation order.
#pragma once

#include <vector>

#include "platform/xbase/xbfile.h"

namespace xbtest {

inline const char *const kMailTags[][2] = {
    {"msg_id", "msg_id"},
    {"account", "upper(account)"},
    {"mbox", "mbox"},
    {"status", "status"},
    {"subject", "upper(subject)"},
    {"name", "upper(name)"},
    {"thread", "iif(Rat(\"RE: \",upper(subject))>0,upper(Substr(subject,Rat(\"RE: "
               "\",upper(subject))+4,124))+Space(4),"
               "upper(subject))+Str(RecNo(),6,0)"},
};

inline std::vector<xb::FieldDef> MailFields()
{
    struct F {
        const char *n;
        char t;
        int w;
    };
    static const F f[] = {{"status", 'N', 2},     {"account", 'C', 128}, {"mbox", 'C', 32},
                          {"name", 'C', 128},     {"subject", 'C', 128}, {"date_time", 'C', 32},
                          {"new", 'L', 1},        {"msg_id", 'C', 128},  {"returnpath", 'C', 128},
                          {"replyto", 'C', 128},  {"encrypted", 'L', 1}, {"bookmark", 'L', 1},
                          {"pending", 'L', 1},    {"followup", 'L', 1},  {"next_date", 'C', 32},
                          {"protected", 'L', 1},  {"onserver", 'L', 1},  {"no_body", 'L', 1},
                          {"get_body", 'L', 1},   {"header", 'M', 10},   {"body", 'M', 10},
                          {"ebody", 'M', 10},     {"cc", 'M', 10},       {"bcc", 'M', 10},
                          {"attachment", 'M', 10}};
    std::vector<xb::FieldDef> out;
    for (auto &x : f) {
        xb::FieldDef d;
        d.name = x.n;
        d.type = x.t;
        d.length = x.w;
        out.push_back(d);
    }
    return out;
}

} // namespace xbtest
