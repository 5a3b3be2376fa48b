// libFuzzer target: any bytes through TmsMessage::LoadFromStream. The
// reader must file every input: no exception but out-of-memory, no crash,
// no hang (libFuzzer's -timeout), and when it falls back, the attachment
// "original.eml" holds the whole input.
#include "mail/msmsg.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

using namespace ms;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    TMemoryStream stream(input);
    TmsMessage m;
    try {
        m.LoadFromStream(stream);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // The fallback: the body ends with the notice and the last attachment
    // is the whole input. (An input that carries the notice text itself, or
    // a part of its own named "original.eml", is not taken for it.)
    static const std::string kNotice =
        "The following error has been occured while processing the message:";
    const int count = m.Attachments().GetCount();
    const auto &body = m.Body();
    if (body.size() >= 3 && body[body.size() - 3] == kNotice &&
        input.find(kNotice) == std::string::npos) {
        if (count == 0 || m.Attachments()[count - 1].FileName() != "original.eml" ||
            m.Attachments()[count - 1].Data().Bytes() != input)
            std::abort();
    }
    // Every attachment name is a plain name.
    for (int i = 0; i < count; ++i)
        if (m.Attachments()[i].FileName().find_first_of("/\\:") != std::string::npos)
            std::abort();
    return 0;
}
