/*
 * Converts text between stored bytes and Qt strings, translates positions between the two, and
 * changes line ends. ToQ picks one encoding for the whole string, and UnitOffset and StoredName
 * build on it.
 */
#include "platform/ui/qtext.h"
#include "platform/text/utf8.h"

#include <algorithm>

#include <QFile>

namespace ui {

QString ToQ(std::string_view bytes)
{
    if (txt::IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    QString out;
    out.reserve(qsizetype(bytes.size()));
    for (unsigned char c : bytes)
        out += QChar(char16_t(txt::Cp1252CodePoint(c)));
    return out;
}

std::string FromQ(const QString &text) { return text.toUtf8().toStdString(); }

std::size_t ByteOffset(const QString &text, qsizetype pos)
{
    // For "éa" and pos 1 the prefix is é, two bytes in UTF-8, so the result is 2.
    return std::size_t(text.left(pos).toUtf8().size());
}

qsizetype UnitOffset(std::string_view utf8, std::size_t offset)
{
    // A cut inside a character would make the prefix invalid UTF-8, which ToQ reads as
    // Windows-1252, and the count could be off.
    return ToQ(utf8.substr(0, std::min(offset, utf8.size()))).size();
}

QVariant StoredBytes(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

std::string StoredName(const QVariant &data, const QString &shown)
{
    if (data.typeId() == QMetaType::QByteArray) {
        const QByteArray b = data.toByteArray();
        const std::string_view bytes(b.constData(), std::size_t(b.size()));
        // A stored byte E9 shows as é and comes back as E9, where FromQ would give C3 A9. An item
        // renamed since no longer matches and takes FromQ.
        if (ToQ(bytes) == shown)
            return std::string(bytes);
    }
    return FromQ(shown);
}

QString PathToQ(std::string_view path)
{
    return QFile::decodeName(QByteArray(path.data(), qsizetype(path.size())));
}

std::string PathFromQ(const QString &path) { return QFile::encodeName(path).toStdString(); }

std::string CrLfToLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

std::string LfToCrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Expects plain line feeds: an existing CR LF would become CR CR LF.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace ui
