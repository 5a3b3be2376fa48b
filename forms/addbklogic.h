// The address book's rules that need no window: the key range of a letter
// tab, the checks and questions of its fields, and the query that finds an
// entry's messages.
#pragma once

#include <string>
#include <string_view>

namespace addbk {

inline constexpr int kTabCount = 27; // "All", "A" .. "Z"

// The scope of a tab on the upper-cased shortcut names: tab 0 ("All") a
// single blank for both ends (no scope), tab n the letter 64 + n for both.
struct Scope {
    std::string Low, High;
};
Scope TabScope(int tab);
// The caption of a tab.
std::string TabCaption(int tab);

// The message for a shortcut name, empty when it is accepted.
std::string CheckShortcut(std::string_view name);
std::string DeleteQuestion(std::string_view name);

// The first line of a memo text.
std::string FirstLine(std::string_view memo);
// The filter of the main message list that shows an entry's messages: those
// whose NAME holds the shortcut or its first recipient (letter case not
// distinguished). The texts are quoted as literals, whatever they hold.
std::string MessagesQuery(std::string_view shortcut, std::string_view firstRecipient);

} // namespace addbk
