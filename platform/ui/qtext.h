// The conversions between the program's byte strings and Qt's strings, for
// widgets only: ToQ/FromQ for stored text (UTF-8; text written before, or
// by other tools, in Windows-1252), PathToQ/PathFromQ for file paths (bytes
// the OS takes unchanged, UTF-8 here, through Qt's file-name codec). Never
// the one pair for the other, and no other conversion of stored text.
#pragma once

#include <QString>
#include <QVariant>
#include <string>
#include <string_view>

namespace ui {

// Stored text to a Qt string: valid UTF-8 is read as UTF-8, anything else
// as Windows-1252 (the five bytes the code page leaves undefined stand for
// the C1 controls of the same value), so records and files written before
// show as they did.
QString ToQ(std::string_view bytes);
// A Qt string to the UTF-8 the program stores; nothing is lost.
std::string FromQ(const QString &text);

// Positions in a text between the widget's count (UTF-16 units) and the
// bytes of FromQ of the same text: the byte offset of the first pos units
// of text, and the number of units of the first offset bytes of a UTF-8
// text (offset on a character boundary).
std::size_t ByteOffset(const QString &text, qsizetype pos);
qsizetype UnitOffset(std::string_view utf8, std::size_t offset);

// A stored name that selects records (a folder, an account) shown in a
// widget item: the item keeps the stored bytes as its data, so that a name
// written before, in Windows-1252, comes back as it is stored and still
// matches its records. StoredName gives those bytes while the item still
// shows them, else FromQ of what it shows.
QVariant StoredBytes(std::string_view bytes);
std::string StoredName(const QVariant &data, const QString &shown);

// A file path as the OS takes it to a Qt string, and back
// (QFile::decodeName / encodeName): every path comes back unchanged.
QString PathToQ(std::string_view path);
std::string PathFromQ(const QString &path);

// Text with CR LF line ends (as files and memo fields hold it) to the plain
// line feeds of a text widget, and back. Other CR bytes stay as they are.
std::string CrLfToLf(std::string_view text);
std::string LfToCrLf(std::string_view text);

} // namespace ui
