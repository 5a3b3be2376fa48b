// TmsMessage::LoadFromStream: runs the mail text reader.
#include "mail/msmsg.h"
#include "mail/msparser.h"

namespace ms {

void TmsMessage::LoadFromStream(TStream &stream)
{
    TmsMessageDecoder decoder(stream);
    decoder.Message = this;
    decoder.Execute();
}

} // namespace ms
