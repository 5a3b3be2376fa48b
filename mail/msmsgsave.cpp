// TmsMessage::SaveToStream: runs the mail text writer.
#include "mail/msmsg.h"
#include "mail/mswriter.h"

namespace ms {

void TmsMessage::SaveToStream(TStream &stream)
{
    TmsMessageEncoder encoder(*this);
    encoder.Stream = &stream;
    encoder.Execute();
}

} // namespace ms
