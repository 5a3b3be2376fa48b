// The message table "maildata": its fields and its index tags in creation
// order. The one description the program (app/database.cpp), the engine's
// tests and check tools and the benchmarks all use; it depends on nothing,
// so any of them can include it.
#pragma once

// One field of a table as it is created.
struct TTableField {
    const char *Name;
    char Type; // C, N, L, M
    int Width; // M: 10, L: 1
};

// One index tag: its name and key expression.
struct TTableTag {
    const char *Name;
    const char *Expression;
};

inline constexpr TTableField kMailDataFields[] = {
    {"status", 'N', 2},       {"account", 'C', 128},  {"mbox", 'C', 32},      {"name", 'C', 128},
    {"subject", 'C', 128},    {"date_time", 'C', 32}, {"new", 'L', 1},        {"msg_id", 'C', 128},
    {"returnpath", 'C', 128}, {"replyto", 'C', 128},  {"encrypted", 'L', 1},  {"bookmark", 'L', 1},
    {"pending", 'L', 1},      {"followup", 'L', 1},   {"next_date", 'C', 32}, {"protected", 'L', 1},
    {"onserver", 'L', 1},     {"no_body", 'L', 1},    {"get_body", 'L', 1},   {"header", 'M', 10},
    {"body", 'M', 10},        {"ebody", 'M', 10},     {"cc", 'M', 10},        {"bcc", 'M', 10},
    {"attachment", 'M', 10},
};

// Order n of the table is kMailDataTags[n - 1] (0 is record-number order).
inline constexpr TTableTag kMailDataTags[] = {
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
