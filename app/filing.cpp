/*
 * Turns one received message into a maildata record plus files in the attachment folder.
 * FileMessage parses the stream, brings headers and body to UTF-8, writes the attachments under
 * free names, then fills and posts one appended record. The paths it writes on the way are
 * gathered in the result's Files, which also serves as the list to delete when a later step fails.
 * FileMessage forces nothing to disk itself: SyncFiledFiles does that for a list of paths.
 */
#include "app/filing.h"

#include "app/autoanswer.h"
#include "app/helpers.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "mail/msmsg.h"
#include "mail/msutils.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/filebytes.h"
#include "platform/os/oserror.h"
#include "platform/os/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/charset.h"
#include "platform/text/fd.h"
#include "platform/text/scope.h"
#include "platform/text/utf8.h"
#include "platform/xbase/xbcursor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string Cut(std::string_view s, std::size_t width) { return txt::CutText(s, width); }

// Writes Bytes into a new file at Path; false (nothing left behind) when
// the name is taken. Other failures raise.
bool WriteNewFile(const std::string &Path, std::string_view Bytes)
{
    // A name that exists in another letter case counts as taken.
    if (os::ResolvePath(Path) != Path)
        return false;
    txt::UniqueFd fd(os::CreateFileWithMode(Path, O_WRONLY));
    // A name that gets taken between the check above and the creation shows up as EEXIST and gets
    // the same answer, so the caller simply tries the next name.
    if (fd.Get() < 0) {
        if (errno == EEXIST)
            return false;
        throw os::EInOutError("Cannot create " + Path + ": " + std::strerror(errno));
    }
    // Armed only once the file has been created here, so a failure never deletes a file that was
    // already there.
    txt::ScopeGuard remove([&] { ::unlink(Path.c_str()); });
    std::size_t done = 0;
    while (done < Bytes.size()) {
        // A write may take fewer bytes than asked; the next pass goes on from what was done.
        const ssize_t n = ::write(fd.Get(), Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw os::EInOutError("Cannot write " + Path + ": " + std::strerror(errno));
        done += std::size_t(n);
    }
    // Release hands the descriptor over so that it is not closed twice. The result counts because
    // some write errors are reported only at close; the guard is still armed and removes the file
    // then.
    if (::close(fd.Release()) != 0)
        throw os::EInOutError("Cannot write " + Path + ": " + std::strerror(errno));
    remove.Dismiss();
    return true;
}

// Saves Bytes under Name or the first free numbered form of it; the name
// used.
std::string SaveUnderFreeName(const std::string &Dir, const std::string &Name,
                              std::string_view Bytes)
{
    // Only a taken name moves on to the next number; a write error leaves the loop as an
    // exception.
    for (int k = 0; k < 100000; ++k) {
        const std::string name = NumberedName(Name, k);
        if (WriteNewFile(Dir + name, Bytes))
            return name;
    }
    throw os::EInOutError("No free name for " + Name + " in " + Dir);
}

} // namespace

// Syncs the files first, then each distinct folder once, because syncing a file does not by itself
// secure its name in the folder. Fault, when set, is asked before each sync: a nonzero result is
// taken as the errno of a failed sync, and the real one is not tried.
void SyncFiledFiles(const std::vector<std::string> &Files,
                    const std::function<int(const std::string &)> &Fault)
{
    auto sync = [&Fault](int fd, const std::string &path) {
        int err = Fault ? Fault(path) : 0;
        // An interrupted sync leaves err at 0, so the loop tries again.
        while (err == 0 && ::fsync(fd) != 0) {
            if (errno != EINTR)
                err = errno;
        }
        if (err != 0)
            throw os::EInOutError("Cannot write to disk \"" + path + "\": " + std::strerror(err));
    };
    std::vector<std::string> folders;
    for (const std::string &file : Files) {
        txt::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            // A file that is gone is skipped, and its folder is not noted on its account.
            if (errno == ENOENT)
                continue;
            throw os::EInOutError("Cannot write to disk \"" + file + "\": " +
                                  std::strerror(errno));
        }
        sync(fd.Get(), file);
        const std::size_t slash = file.rfind('/');
        // The slash stays in the folder name, so "/x.txt" yields "/" and not an empty path.
        const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    for (const std::string &folder : folders) {
        txt::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            throw os::EInOutError("Cannot write to disk \"" + folder + "\": " +
                                  std::strerror(errno));
        sync(fd.Get(), folder);
    }
}

// The number goes between the part before the first dot and the part from the last one:
// "report.pdf" with k = 2 gives "report(2).pdf", and "a.b.txt" with k = 1 gives "a(1).txt". With k
// = 0 the name is unchanged.
std::string NumberedName(std::string_view Name, int k)
{
    if (k == 0)
        return std::string(Name);
    const std::size_t first = Name.find('.');
    const std::size_t last = Name.rfind('.');
    const std::string_view base = first == std::string_view::npos ? "" : Name.substr(0, first);
    const std::string_view ext = last == std::string_view::npos ? "" : Name.substr(last);
    return std::string(base) + "(" + std::to_string(k) + ")" + std::string(ext);
}

std::string IncomingDateText(const ms::TmsHeaders &Headers, double Now)
{
    const std::string value = Headers.GetFieldValue("Date");
    if (value.empty())
        return QueueTimeText(Now);
    double when = 0;
    std::string rest;
    ms::ParseMailDate(value, when, rest);
    // A date that could not be read leaves when at 0; the sender's own text is then kept.
    return when == 0 ? value : QueueTimeText(when);
}

std::string IncomingHeaderMemo(const ms::TmsHeaders &Headers, double Now)
{
    ms::StringList lines;
    lines.reserve(Headers.size() + 4);
    lines.push_back("[Original Message Headers]");
    for (std::string_view line : Headers)
        lines.emplace_back(line);
    lines.push_back(" ");
    lines.push_back("[Tarrow Message Activity]");
    lines.push_back("Received: " + os::LongDateShortTimeText(Now) + " local time.");
    return ms::JoinLines(lines);
}

bool IsTarrowEncrypted(const ms::TmsHeaders &Headers)
{
    return txt::UpperCase(Headers.GetFieldValue("X-Encryption")).find("TARROW") !=
           std::string::npos;
}

std::string MessageCharset(const ms::TmsMessage &Msg)
{
    std::string charset =
        ms::GetHeaderParam("charset", Msg.Headers().GetFieldValue("Content-Type"));
    return charset.empty() ? Msg.BodyCharset() : charset;
}

// Works in place on the message. Header lines and body are judged apart: headers use the charset
// of MessageCharset, the body its own. KeepBody leaves the body untouched, as an encrypted one
// must be.
void ToStoredText(ms::TmsMessage &Msg, bool KeepBody)
{
    const std::string charset = MessageCharset(Msg);
    const ms::TmsHeaders &headers = Msg.Headers();
    bool eightBit = false;
    for (std::string_view line : headers)
        if (!txt::IsAscii(line)) {
            eightBit = true;
            break;
        }
    if (eightBit) {
        ms::StringList lines;
        lines.reserve(headers.size());
        for (std::string_view line : headers)
            lines.push_back(txt::IsAscii(line) ? std::string(line)
                                               : txt::HeaderTextToUtf8(line, charset));
        Msg.Headers() = std::move(lines);
    }
    if (KeepBody)
        return;
    ms::StringList &body = Msg.Body();
    // Pure ASCII bytes may skip decoding only when the charset gives them their ASCII meaning;
    // otherwise they can stand for other characters.
    bool plain = txt::AsciiStaysAscii(Msg.BodyCharset());
    for (std::size_t i = 0; plain && i < body.size(); ++i)
        plain = txt::IsAscii(body[i]);
    if (!plain)
        body = ms::SplitLines(txt::IncomingTextToUtf8(ms::JoinLines(body), Msg.BodyCharset()));
}

TFiledMessage TFiling::FileMessage(ms::TMemoryStream &Stream, const std::string &Key)
{
    TFiledMessage filed;
    // Everything written for this message goes again when filing fails.
    txt::ScopeGuard undo([&] {
        for (const std::string &f : filed.Files)
            ::unlink(f.c_str());
        // This can run while another exception is under way, so nothing may escape from it. Cancel
        // is called only for an append still pending.
        try {
            if (mail_.Active() && mail_.State() == xb::CursorState::Append)
                mail_.Cancel();
        } catch (...) {
        }
    });

    ms::TmsMessage msg;
    Stream.SetPosition(0);
    msg.LoadFromStream(Stream);
    const ms::TmsHeaders &headers = msg.Headers();
    const double now = os::CurrentClock().Now();

    // A forwarded message is kept whole, its own header lines included.
    std::string type = headers.GetFieldValue("Content-type");
    if (type.empty())
        type = headers.GetFieldValue("ContentType");
    if (txt::UpperCase(type) == "MESSAGE/RFC822") {
        try {
            os::WriteFileAtomically(os::ResolvePath(AttachDir + "text.txt"),
                                    std::string(Stream.Bytes()));
        } catch (const std::exception &) {
            // The copy is a convenience; the record holds the text.
        }
        // The body becomes the raw stream, so the charset is cleared and the attachments are
        // dropped: none is saved below, and the status stays stNew unless the message is
        // encrypted.
        msg.SetBody(ms::SplitLines(Stream.Bytes()));
        msg.SetBodyCharset("");
        msg.Attachments().Clear();
    }

    const bool encrypted = IsTarrowEncrypted(headers);
    ToStoredText(msg, encrypted);

    if (Answers)
        Answers->ScreenForward(headers);

    int status = stNew;
    // Files are written under the resolved folder, while the record and the body lines name them
    // with AttachDir as it is set.
    const std::string dir = os::WithSlash(os::ResolvePath(AttachDir));
    ms::StringList attachLines;
    for (int i = 0; i < msg.Attachments().GetCount(); ++i) {
        status = stNewAttach;
        ms::TmsAttItem &att = msg.Attachments()[i];
        const std::string name =
            SaveUnderFreeName(dir, ms::SafeAttachmentName(att.FileName(), i), att.Data().Bytes());
        // Noted right after each save, so that a failure on a later attachment removes the earlier
        // ones too.
        filed.Files.push_back(dir + name);
        att.SetFileName(name);
        attachLines.push_back(AttachDir + name);
    }
    // Encryption outranks attachments in the status.
    if (encrypted)
        status = stNewEncrypted;
    if (Answers) {
        // Before any copy of the body is written: a file request's password
        // line is masked in every one of them.
        Answers->PrepareBody(msg);
        if (encrypted)
            Answers->MessageEncrypted();
    }

    mail_.Append();
    mail_.Replace("NEW", xb::xbLogical, true);
    mail_.Replace("STATUS", xb::xbInteger, status);
    mail_.Replace("ONSERVER", xb::xbLogical, LeaveMail);
    mail_.Replace("MBOX", xb::xbCharacter, "In Box");
    mail_.Replace("MSG_ID", xb::xbCharacter, Cut(Key, 128));
    mail_.Replace("ACCOUNT", xb::xbCharacter, Cut(txt::TrimRight(AccountName), 128));
    mail_.Replace("NAME", xb::xbCharacter, Cut(headers.GetFieldValue("From"), 128));
    mail_.Replace("SUBJECT", xb::xbCharacter, Cut(headers.GetFieldValue("Subject"), 128));
    mail_.Replace("DATE_TIME", xb::xbCharacter, Cut(IncomingDateText(headers, now), 32));
    mail_.Replace("RETURNPATH", xb::xbCharacter, Cut(headers.GetFieldValue("Return-Path"), 128));
    mail_.Replace("HEADER", xb::xbMemo, IncomingHeaderMemo(headers, now));
    if (!attachLines.empty()) {
        mail_.Replace("ATTACHMENT", xb::xbMemo, ms::JoinLines(attachLines));
        // Encrypted text must stay as received, so its attachments are listed in the memo alone.
        if (!encrypted)
            for (const std::string &line : attachLines)
                msg.Body().push_back("Attachment converted: " + line);
    }
    const std::string body = ms::JoinLines(msg.Body());
    // Tested before the size, so an encrypted body goes to EBODY however long it is. Otherwise a
    // body of exactly kLargestBody bytes still fits the memo, and one byte more sends it to a
    // file.
    if (encrypted) {
        mail_.Replace("ENCRYPTED", xb::xbLogical, true);
        mail_.Replace("EBODY", xb::xbMemo, body);
        mail_.Replace("BODY", xb::xbMemo, kEncryptedNotice);
    } else if (body.size() > kLargestBody) {
        const std::string path = CreateUniqueFile(dir, ".TXT");
        // Noted before the text is written, so that a failed write removes the file as well.
        filed.Files.push_back(path);
        os::WriteFileAtomically(path, body);
        // Swaps the resolved folder for AttachDir: with dir "/m/att/", "/m/att/1.TXT" contributes
        // "1.TXT".
        const std::string shown = AttachDir + path.substr(dir.size());
        mail_.Replace("BODY", xb::xbMemo, ms::JoinLines({kTooLargeNotice + shown}));
    } else {
        mail_.Replace("BODY", xb::xbMemo, body);
    }
    mail_.Post();
    filed.RecNo = mail_.RecNo();
    filed.Status = status;
    // The record is posted, so its files must stay from here on. An error raised while answering
    // reaches the caller but no longer undoes the filing.
    undo.Dismiss();
    if (Answers)
        Answers->Answer(msg, Key, attachLines, filed.RecNo);
    return filed;
}
