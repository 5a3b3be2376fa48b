// TmsMessage::SaveToStream: runs the mail text composer.
#include "mail/msmsg.h"

void TmsMessage::SaveToStream(TStream &)
{
    // The composer is not part of the library yet.
    throw EMailError("The mail text writer is not available");
}
