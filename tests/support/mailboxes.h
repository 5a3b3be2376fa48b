// Mail through the private Postfix into Dovecot's mailboxes, for the
// end-to-end tests (mailenv.h says where the servers listen). In the
// library tarrow_mailboxes, which needs the mail library.
#pragma once

#include "support/mailenv.h"

#include <string>
#include <vector>

namespace net {
class TagSocket;
}

namespace testsupport {

// One SMTP reply: its last line (the lines of a multi-line reply before it
// are read and dropped).
std::string SmtpReply(net::TagSocket &s);

// Sends each text (CR LF lines; a dot at the start of a line is doubled
// here) from sender@example.org to rcpt through Postfix, in one session. A
// step refused fails the test.
void Deliver(const MailEnv &env, const std::string &rcpt, const std::vector<std::string> &texts);

// Empties the user's mailbox through Dovecot: files taken away behind its
// back would stay in its index, and it would answer for them.
void EmptyMailbox(const MailEnv &env, const std::string &user);

// The files of the user's Maildir that hold text; waits up to ms for one (a
// limit that only a run whose mail never comes reaches).
std::vector<std::string> Delivered(const MailEnv &env, const std::string &user,
                                   const std::string &text, int ms = 60000);

} // namespace testsupport
