// TmsMessage::LoadFromStream: runs the mail text parser.
#include "mail/msmsg.h"

void TmsMessage::LoadFromStream(TStream &)
{
    // The parser is not part of the library yet.
    throw EMailError("The mail text reader is not available");
}
