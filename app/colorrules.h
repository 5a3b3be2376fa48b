// The colour rules of the message list: a built-in rule and the records of
// the colour table, each naming a column, a text and the colour a cell of
// that column takes when its text contains the text.
#pragma once

#include "platform/xbase/xbcursor.h"

#include <QColor>

#include <array>
#include <optional>
#include <string>
#include <string_view>

struct TColorRule {
    std::string Field;    // "Subject" or "Name"; blank ends the list
    std::string Contains; // upper case
    std::optional<QColor> Color;
};
inline constexpr int kColorRuleCount = 20;
using TColorRules = std::array<TColorRule, kColorRuleCount>;
extern TColorRules ColorRules;

// One of the twelve colour names; nothing for any other name.
std::optional<QColor> ColorByName(std::string_view name);
// Fills the rules: the built-in rule first, then the records of colorflt
// (an open cursor, or nullptr when the table cannot be read) in file order
// while fewer than 20 entries are filled.
void LoadColorRules(xb::Cursor *colors, TColorRules &rules);
// The same from the colour table through colors, a cursor kept closed
// between readings: opened for the reading when it is closed, closed after
// it. A table that cannot be opened leaves the built-in rule only.
void ReadColorRules(xb::Cursor &colors, TColorRules &rules);
// The text colour of a cell of the given column ("Subject" or "Name") whose
// text is text: the last rule whose Contains occurs in the upper-cased text.
std::optional<QColor> RuleColorFor(const TColorRules &rules, std::string_view field,
                                   std::string_view text);
