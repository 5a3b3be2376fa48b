/*
 * Turns tab numbers, shortcut names and memo texts into key ranges, captions, messages and filter
 * text; it keeps no state, so the calls need no order.
 */
#include "forms/addbklogic.h"
#include "mail/msutils.h"
#include "platform/xbase/xbexpr.h"

namespace addbk {

Scope TabScope(int tab)
{
    // Numbers outside 1..26 get the blank pair, so the sum below stays within the letters: tab 3
    // gives 64 + 3 = 67, "C".
    if (tab <= 0 || tab >= kTabCount)
        return {" ", " "};
    const std::string letter(1, char(64 + tab));
    return {letter, letter};
}

std::string TabCaption(int tab)
{
    if (tab <= 0 || tab >= kTabCount)
        return "All";
    return std::string(1, char(64 + tab));
}

std::string CheckShortcut(std::string_view name)
{
    if (name.find('@') == std::string_view::npos)
        return {};
    return "You cannot use the \"@\" character in a shortcut name";
}

std::string DeleteQuestion(std::string_view name)
{
    return "Are you sure you want to delete the shortcut for " + txt::UpperCase(name) + "?";
}

std::string FirstLine(std::string_view memo)
{
    // Without a line break the search gives npos and substr takes the whole text.
    const std::size_t end = memo.find_first_of("\r\n");
    return std::string(memo.substr(0, end));
}

std::string MessagesQuery(std::string_view shortcut, std::string_view firstRecipient)
{
    return xb::QuoteLiteral(txt::UpperCase(shortcut)) + " $ UPPER(NAME) .or. " +
           xb::QuoteLiteral(txt::UpperCase(firstRecipient)) + " $ UPPER(NAME)";
}

} // namespace addbk
