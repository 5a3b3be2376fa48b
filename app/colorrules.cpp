/*
 * Keeps a fixed array of colour rules and picks a cell's colour from it. ReadColorRules opens the
 * table and hands the cursor to LoadColorRules, which fills the array; RuleColorFor then walks the
 * array for a cell's text. The two agree that Contains is upper case and that a blank Field ends
 * the list.
 */
#include "app/colorrules.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"

#include <exception>

TColorRules ColorRules;

std::optional<QColor> ColorByName(std::string_view name)
{
    struct Named {
        const char *name;
        int r, g, b;
    };
    static const Named kNames[] = {
        {"Green", 0, 128, 0},      {"Olive", 128, 128, 0},   {"Navy", 0, 0, 128},
        {"Purple", 128, 0, 128},   {"Teal", 0, 128, 128},    {"Gray", 128, 128, 128},
        {"Silver", 192, 192, 192}, {"Red", 255, 0, 0},       {"Lime", 0, 255, 0},
        {"Blue", 0, 0, 255},       {"Fuchsia", 255, 0, 255}, {"Aqua", 0, 255, 255},
    };
    // Blanks around the name are dropped but case counts: "Red" is found, "red" is not.
    const std::string n = txt::Trim(name);
    for (const Named &c : kNames)
        if (n == c.name)
            return QColor(c.r, c.g, c.b);
    return std::nullopt;
}

void LoadColorRules(xb::Cursor *colors, TColorRules &rules)
{
    // Clears what an earlier load left; otherwise old entries would still apply after the last
    // record read now.
    for (TColorRule &r : rules)
        r = TColorRule{};
    rules[0] = {"Name", "FENWHISTLE", QColor(255, 0, 0)};
    if (!colors || !colors->Active())
        return;
    int filled = 1;
    // Entry 0 is already taken, so at most 19 records are read.
    for (colors->GoTop(); !colors->Eof() && filled < kColorRuleCount; colors->Skip()) {
        TColorRule &r = rules[std::size_t(filled++)];
        r.Field = colors->GetString("CFIELD").substr(0, 7);
        r.Contains = txt::CutText(txt::UpperCase(colors->GetString("CCONTAINS")), 32);
        r.Color = ColorByName(colors->GetString("CCOLOR"));
    }
}

std::optional<QColor> RuleColorFor(const TColorRules &rules, std::string_view field,
                                   std::string_view text)
{
    const std::string upper = txt::UpperCase(text);
    std::optional<QColor> out;
    for (const TColorRule &r : rules) {
        if (txt::Trim(r.Field).empty())
            break;
        if (r.Field != field || r.Contains.empty())
            continue; // an empty text occurs nowhere
        // A later match replaces an earlier one. A rule whose colour name was unknown has no Color
        // and leaves the earlier result standing.
        if (upper.find(r.Contains) != std::string::npos && r.Color)
            out = r.Color;
    }
    return out;
}

void ReadColorRules(xb::Cursor &colors, TColorRules &rules)
{
    xb::Cursor *source = nullptr;
    try {
        if (!colors.Active())
            colors.Open();
        source = &colors;
    } catch (const std::exception &) {
        source = nullptr; // no colour table: the built-in rule only
    }
    LoadColorRules(source, rules);
    if (colors.Active())
        colors.Close();
}
