// The one pair of conversions between the program's byte strings
// (Windows-1252) and Qt's strings. Use them only at a widget.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ui {

// Windows-1252 bytes to a Qt string. The five byte values the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the same code
// points, so every byte string converts back unchanged.
QString ToQ(std::string_view bytes);
// A Qt string to Windows-1252 bytes; characters the code page cannot hold
// become "?".
std::string FromQ(const QString &text);

} // namespace ui
