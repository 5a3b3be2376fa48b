// The conversions between the program's byte strings and Qt's strings, for
// widgets only: ToQ/FromQ for text (Windows-1252), PathToQ/PathFromQ for
// file paths (bytes the OS takes unchanged, UTF-8 here, through Qt's
// file-name codec). Never the one pair for the other.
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

// A file path as the OS takes it to a Qt string, and back
// (QFile::decodeName / encodeName): every path comes back unchanged.
QString PathToQ(std::string_view path);
std::string PathFromQ(const QString &path);

// Text with CR LF line ends (as files and memo fields hold it) to the plain
// line feeds of a text widget, and back. Other CR bytes stay as they are.
std::string CrLfToLf(std::string_view text);
std::string LfToCrLf(std::string_view text);

} // namespace ui
