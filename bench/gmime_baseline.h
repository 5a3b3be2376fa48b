// GMime 3, the C mail library, as a baseline the benchmarks measure in the
// same run as our own code: parsing a message (addresses, subject, every
// leaf part's content decoded), the Base64 and quoted-printable coders, and
// writing a message with an attachment. Benchmarks only: nothing of the
// program links it. Without the library (TARROW_HAVE_GMIME unset) Available()
// is false and the benchmarks leave the GMime columns out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#ifdef TARROW_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace gmime {

#ifdef TARROW_HAVE_GMIME

inline bool Available()
{
    static const bool ready = [] {
        g_mime_init();
        return true;
    }();
    return ready;
}

// Messages held in GMime's memory streams, made once, so that a pass
// measures parsing only.
class Messages {
public:
    explicit Messages(const std::vector<std::string> &texts)
    {
        Available();
        for (const std::string &t : texts)
            streams_.push_back(g_mime_stream_mem_new_with_buffer(t.data(), t.size()));
    }
    ~Messages()
    {
        for (GMimeStream *s : streams_)
            g_object_unref(s);
    }
    Messages(const Messages &) = delete;
    Messages &operator=(const Messages &) = delete;

    // Parses every message, reads its From, To, Cc and Subject and writes
    // the decoded content of every leaf part into a memory stream (what our
    // reader does). Returns the decoded bytes.
    std::size_t ParseAll()
    {
        std::size_t decoded = 0;
        for (GMimeStream *s : streams_) {
            g_mime_stream_reset(s);
            GMimeParser *parser = g_mime_parser_new_with_stream(s);
            GMimeMessage *m = g_mime_parser_construct_message(parser, nullptr);
            if (m) {
                decoded += static_cast<std::size_t>(
                    internet_address_list_length(g_mime_message_get_from(m)) +
                    internet_address_list_length(g_mime_message_get_to(m)) +
                    internet_address_list_length(g_mime_message_get_cc(m)));
                const char *subject = g_mime_message_get_subject(m);
                decoded += subject ? 1 : 0;
                g_mime_message_foreach(m, &Decode, &decoded);
                g_object_unref(m);
            }
            g_object_unref(parser);
        }
        return decoded;
    }

private:
    static void Decode(GMimeObject *, GMimeObject *part, gpointer data)
    {
        if (!GMIME_IS_PART(part))
            return;
        GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
        if (!content)
            return;
        GMimeStream *out = g_mime_stream_mem_new();
        const ssize_t n = g_mime_data_wrapper_write_to_stream(content, out);
        if (n > 0)
            *static_cast<std::size_t *>(data) += static_cast<std::size_t>(n);
        g_object_unref(out);
    }

    std::vector<GMimeStream *> streams_;
};

// Base64 text (line breaks skipped) into out; out needs text.size() / 4 * 3
// + 3 bytes. Returns the bytes written.
inline std::size_t Base64Decode(std::string_view text, char *out)
{
    int state = 0;
    guint32 save = 0;
    return g_mime_encoding_base64_decode_step(reinterpret_cast<const unsigned char *>(text.data()),
                                              text.size(), reinterpret_cast<unsigned char *>(out),
                                              &state, &save);
}

// Bytes into Base64 lines of 76 characters (LF ends); out needs
// EncodeRoom(bytes.size()). Returns the characters written.
inline std::size_t EncodeRoom(std::size_t n) { return GMIME_BASE64_ENCODE_LEN(n); }
inline std::size_t Base64Encode(std::string_view bytes, char *out)
{
    int state = 0;
    guint32 save = 0;
    return g_mime_encoding_base64_encode_close(
        reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
        reinterpret_cast<unsigned char *>(out), &state, &save);
}

// Quoted-printable text into bytes; out needs text.size() bytes.
inline std::size_t QPDecode(std::string_view text, char *out)
{
    int state = 0;
    guint32 save = 0;
    return g_mime_encoding_quoted_decode_step(reinterpret_cast<const unsigned char *>(text.data()),
                                              text.size(), reinterpret_cast<unsigned char *>(out),
                                              &state, &save);
}

// A message of a short text and one attachment, written whole into a
// memory stream on each Write.
class Writer {
public:
    Writer(const std::string &data, const char *name, const char *type, const char *subtype,
           bool base64)
    {
        Available();
        message_ = g_mime_message_new(TRUE);
        g_mime_message_add_mailbox(message_, GMIME_ADDRESS_TYPE_FROM, "Ann Sender",
                                   "ann@example.com");
        g_mime_message_add_mailbox(message_, GMIME_ADDRESS_TYPE_TO, "Bob Reader",
                                   "bob@example.org");
        g_mime_message_set_subject(message_, "Large file", nullptr);
        GMimeMultipart *mixed = g_mime_multipart_new_with_subtype("mixed");
        GMimeTextPart *text = g_mime_text_part_new_with_subtype("plain");
        g_mime_text_part_set_text(text, "The file is attached.\n\nAnn\n");
        g_mime_multipart_add(mixed, GMIME_OBJECT(text));
        g_object_unref(text);
        GMimePart *part = g_mime_part_new_with_type(type, subtype);
        g_mime_part_set_filename(part, name);
        GMimeStream *content = g_mime_stream_mem_new_with_buffer(data.data(), data.size());
        GMimeDataWrapper *wrapper =
            g_mime_data_wrapper_new_with_stream(content, GMIME_CONTENT_ENCODING_DEFAULT);
        g_mime_part_set_content(part, wrapper);
        g_mime_part_set_content_encoding(part, base64 ? GMIME_CONTENT_ENCODING_BASE64
                                                      : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
        g_object_unref(wrapper);
        g_object_unref(content);
        g_mime_multipart_add(mixed, GMIME_OBJECT(part));
        g_object_unref(part);
        g_mime_message_set_mime_part(message_, GMIME_OBJECT(mixed));
        g_object_unref(mixed);
        buffer_ = g_byte_array_sized_new(static_cast<guint>(data.size() * 3 / 2 + 4096));
    }
    ~Writer()
    {
        g_object_unref(message_);
        g_byte_array_unref(buffer_);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Writes the message; returns its size. The buffer is kept between
    // writes (the pass measures writing, not page faults).
    std::size_t Write()
    {
        g_byte_array_set_size(buffer_, 0);
        GMimeStream *out = g_mime_stream_mem_new_with_byte_array(buffer_);
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out), FALSE);
        g_mime_object_write_to_stream(GMIME_OBJECT(message_), nullptr, out);
        g_object_unref(out);
        return buffer_->len;
    }

private:
    GMimeMessage *message_ = nullptr;
    GByteArray *buffer_ = nullptr;
};

#else

inline bool Available() { return false; }

#endif

} // namespace gmime
