/*
 * Runs a mail check over one account or several: reads an account's settings, decides whether it
 * is due, holds a POP3 session for it and reports the outcome in the window. Run chooses the
 * accounts and, for each, moves the shared accounts cursor with SeekAccount, loads the login with
 * FillClient and calls CheckMail, so that order must be kept. CheckMail drives the session, whose
 * events come back to the POP3 handlers: screening fills the message keys, filing uses them, and
 * filed mail is synced before the session quits. Failures travel as negative results plus a status
 * text. Daytime clock setting and dialling are side jobs of Run.
 */
#include "app/checkmail.h"

#include "app/autoanswer.h"
#include "app/database.h"
#include "app/filing.h"
#include "app/helpers.h"
#include "app/mailinglists.h"
#include "app/mailstatus.h"
#include "app/outgoing.h"
#include "app/settings.h"
#include "app/windowlink.h"
#include "mail/mspop3.h"
#include "mail/msutils.h"
#include "platform/net/neterrors.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/dialup.h"
#include "platform/os/paths.h"
#include "platform/text/ascii.h"
#include "platform/text/utf8.h"
#include "platform/xbase/xbcursor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

// Freezes a cursor's bound controls for a scope.
struct Frozen {
    xb::Cursor &c;
    // Bound to the scope so that the early returns and exceptions in Run also switch the controls
    // on again.
    explicit Frozen(xb::Cursor &cursor) : c(cursor) { c.DisableControls(); }
    ~Frozen() { c.EnableControls(); }
};

bool FileExists(const std::string &path)
{
    if (path.empty())
        return false;
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(os::ResolvePath(path), ec);
}

bool IsDigits(std::string_view s, std::size_t n)
{
    // The length must match exactly, so callers can take fixed-width fields and pass them to Num
    // afterwards.
    if (s.size() != n)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int Num(std::string_view s)
{
    // Does no checking of its own: the text must have passed IsDigits first. The longest field
    // passed here has five digits, so the int cannot overflow.
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

} // namespace

// ---------------------------------------------------------------- helpers

TCheckAccount ReadCheckAccount(xb::Cursor &Accounts)
{
    // Reads the record the cursor is on. Password and KillList stay in their stored form;
    // FillClient and BuildKillList convert them.
    TCheckAccount a;
    a.Name = Accounts.GetString("ACCT_NAME");
    a.UserId = Accounts.GetString("USER_ID");
    a.Pop3Server = Accounts.GetString("POP3_SERV");
    a.Password = Accounts.GetFullString("PASSWORD");
    a.Pop3Port = int(Accounts.GetInteger("POP3_PORT"));
    a.AutoCheck = Accounts.GetLogical("AUTO_CHK");
    a.AutoFreq = int(Accounts.GetInteger("AUTO_FREQ"));
    a.Next = Accounts.GetString("NEXT");
    a.KillList = Accounts.GetMemo("KILL_LIST");
    a.Leave = Accounts.GetLogical("LEAVE");
    a.LeaveWeekend = Accounts.GetLogical("LEAVE_WE");
    a.LeaveWindow = Accounts.GetLogical("LEAVE_FM");
    a.LeaveBegin = Accounts.GetString("LEAVE_BEG");
    a.LeaveEnd = Accounts.GetString("LEAVE_END");
    a.LeaveBig = Accounts.GetLogical("LEAVE_BIG");
    a.LeaveSize = int(Accounts.GetInteger("LEAVE_SIZE"));
    return a;
}

bool GetLeaveMail(const TCheckAccount &Account, double Now)
{
    // The tests run from the broadest to the narrowest: the general switch, then Saturday and
    // Sunday, then the daily time window. The times are parsed only when the window is switched
    // on, so unreadable ones raise an error only then.
    if (Account.Leave)
        return true;
    const os::DateTimeParts now = os::DecodeDateTime(Now);
    if (Account.LeaveWeekend && (now.DayOfWeek == 0 || now.DayOfWeek == 6))
        return true;
    if (!Account.LeaveWindow)
        return false;
    double begin = 0, end = 0;
    if (!os::ParseTime(Account.LeaveBegin, begin) || !os::ParseTime(Account.LeaveEnd, end))
        throw std::runtime_error("'" + Account.LeaveBegin + "' or '" + Account.LeaveEnd +
                                 "' is not a valid time");
    // Times of day compared to the second, so that 17:00 includes 17:00:30
    // no more than the editor's minutes allow.
    const int b = int(std::lround(begin * 86400)) / 60;
    // Rounding to whole seconds before the division matters: 17:00 is stored as a fraction of a
    // day, and a product of 61199.9999 would otherwise be cut to minute 1019 instead of 1020.
    const int e = int(std::lround(end * 86400)) / 60;
    const int t = now.Hour * 60 + now.Minute;
    // An end before the beginning means the window runs past midnight. With 22:00 to 06:00, b is
    // 1320 and e is 360: 23:30 (1410) passes the first test, 05:00 (300) the second, and noon
    // (720) neither.
    if (e < b)
        return t >= b || t <= e;
    // Both ends are included, and the end minute counts whole: with an end of 17:00, 17:00:59 is
    // still inside and 17:01 is not.
    return b <= t && t <= e;
}

bool AccountDue(const TCheckAccount &Account, double Now)
{
    if (!Account.AutoCheck)
        return false;
    double next = 0;
    // A blank or unreadable NEXT counts as due, so a new account is checked at once, and CheckMail
    // then writes a proper time into the field.
    if (txt::Trim(Account.Next).empty() || !os::ParseDateTime(Account.Next, next))
        return true;
    return Now >= next;
}

std::vector<std::string> BuildKillList(const std::string &Memo, bool UseKillList,
                                       const std::string &JunkFile,
                                       const std::string &GlobalKillFile)
{
    // The order is the account's own lines, then the junk file, then the global file. Without
    // UseKillList just the global file is used. The account's lines are taken as they stand; blank
    // lines, "//" comments and duplicates are dropped only from the files.
    std::vector<std::string> list;
    if (UseKillList)
        list = ms::SplitLines(txt::StoredTextToUtf8(Memo));
    auto merge = [&list](const std::string &file) {
        if (!FileExists(file))
            return;
        for (const std::string &line : LoadListFile(file)) {
            if (line.empty() || line.rfind("//", 0) == 0)
                continue;
            bool dup = false;
            // The comparison runs against the list as built so far, so it also catches a line
            // repeated within one file or present in both. The entry that came first keeps its
            // spelling.
            for (const std::string &have : list)
                if (txt::SameText(have, line)) {
                    dup = true;
                    break;
                }
            if (!dup)
                list.push_back(line);
        }
    };
    if (UseKillList)
        merge(JunkFile);
    merge(GlobalKillFile);
    return list;
}

std::string Pop3ServerFor(std::string_view Host, int Port)
{
    std::string host = txt::Trim(Host);
    // A port is appended only when it differs from the default and the host has no colon already:
    // host "pop" with port 2110 becomes "pop:2110", while "pop:995" stays as it is. An empty host
    // stays empty rather than turning into a bare port.
    if (Port > 0 && Port != kPop3DefaultPort && !host.empty() && host.find(':') == std::string::npos)
        host += ":" + std::to_string(Port);
    return host;
}

bool ParseDaytimeAnswer(std::string_view Line, double &Utc)
{
    // JJJJJ YY-MM-DD HH:MM:SS TT L H msADV UTC(NIST) OTM
    std::vector<std::string_view> words;
    // Splits at runs of blanks, so doubled blanks do not produce empty words that would upset the
    // count of nine below.
    std::size_t i = 0;
    while (i < Line.size()) {
        while (i < Line.size() && Line[i] == ' ')
            ++i;
        const std::size_t from = i;
        while (i < Line.size() && Line[i] != ' ')
            ++i;
        if (i > from)
            words.push_back(Line.substr(from, i - from));
    }
    if (words.size() != 9)
        return false;
    const std::string_view date = words[1], time = words[2];
    // Lengths and separators are tested before the substr calls below, which rely on date and time
    // being eight characters long.
    if (!IsDigits(words[0], 5) || date.size() != 8 || date[2] != '-' || date[5] != '-' ||
        time.size() != 8 || time[2] != ':' || time[5] != ':')
        return false;
    if (!IsDigits(date.substr(0, 2), 2) || !IsDigits(date.substr(3, 2), 2) ||
        !IsDigits(date.substr(6, 2), 2) || !IsDigits(time.substr(0, 2), 2) ||
        !IsDigits(time.substr(3, 2), 2) || !IsDigits(time.substr(6, 2), 2))
        return false;
    // The sixth word must be "0" and the last "*" or "#"; any other value makes the whole answer
    // unusable. The seventh word is not examined.
    if (!IsDigits(words[3], 2) || !IsDigits(words[4], 1) || words[5] != "0" ||
        words[7] != "UTC(NIST)" || (words[8] != "*" && words[8] != "#"))
        return false;
    // Two-digit years are read as 2000 to 2099.
    const int year = 2000 + Num(date.substr(0, 2)), month = Num(date.substr(3, 2)),
              day = Num(date.substr(6, 2));
    const int hour = Num(time.substr(0, 2)), minute = Num(time.substr(3, 2)),
              second = Num(time.substr(6, 2));
    // A seconds value of 60 is refused too, so an answer given during a leap second counts as
    // unreadable.
    if (!os::IsValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return false;
    // The day number must agree with the date (MJD 0 is 17 November 1858).
    const double mjd = os::EncodeDate(year, month, day) - os::EncodeDate(1858, 11, 17);
    // This cross-check catches a damaged date that is still a valid one. For 24-01-01 the
    // difference is 60310, so the first word must be 60310. Utc is written only after this test
    // and keeps its old value on failure.
    if (int(mjd) != Num(words[0]))
        return false;
    Utc = os::EncodeDateTime(year, month, day, hour, minute, second);
    return true;
}

bool SetClockFromDaytimeServer(const std::string &Server, int TimeOut, std::string &Error,
                               const std::function<bool(double, std::string &)> &SetClock,
                               const std::function<bool()> &Idle)
{
    double utc = 0;
    try {
        net::TagSocket sock;
        // Idle returning true asks for an end. The Canceled test keeps Cancel from being called
        // again on later idle calls while the socket winds down.
        if (Idle)
            sock.OnIdle = [&sock, &Idle] {
                if (Idle() && !sock.Canceled())
                    sock.Cancel();
            };
        sock.Server = Server;
        // 13 is the standard port of the daytime service.
        sock.DefaultPort = 13;
        sock.TimeOut = TimeOut;
        sock.Connect();
        sock.OpenConnection();
        std::string line;
        bool parsed = false;
        // The answer may come after an empty line.
        for (int i = 0; i < 3 && !parsed; ++i) {
            // Reads at most three lines and skips blank ones. The first line with text decides: if
            // it cannot be parsed, the loop stops instead of trying the next.
            sock.ReadLine(line);
            if (!txt::Trim(line).empty()) {
                parsed = ParseDaytimeAnswer(txt::Trim(line), utc);
                if (!parsed)
                    break;
            }
        }
        sock.Disconnect();
        if (!parsed) {
            Error = "Unreadable answer from the daytime server.";
            return false;
        }
    } catch (const std::exception &e) {
        Error = e.what();
        return false;
    }
    // A SetClock passed by the caller replaces the change to the system clock. This runs outside
    // the try block, so an exception from it reaches the caller, unlike the network errors above.
    return SetClock ? SetClock(utc, Error) : os::SetSystemClockUtc(utc, Error);
}

// -------------------------------------------------------------- check lock

TAccountCheckLock::TAccountCheckLock(const std::string &TablePath, std::uint32_t RecNo)
{
    // Opened for writing as well, because a write lock requires a descriptor that is open for
    // writing.
    txt::UniqueFd fd(::open(TablePath.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        throw std::runtime_error("Cannot lock the account in \"" + TablePath +
                                 "\": " + std::strerror(errno));
    // Zero-initialised on purpose: open file description locks require l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // Each account record has its own byte, so different accounts can be checked at the same time;
    // record 7 locks the byte at kCheckLockBase + 7. The byte need not exist in the file.
    fl.l_start = off_t(kCheckLockBase + RecNo);
    fl.l_len = 1;
    // This kind of lock belongs to the open file description, not to the process. Closing another
    // descriptor of the same table does not drop it, and a second open in the same process
    // conflicts with it. The call does not wait for a holder.
    while (::fcntl(fd.Get(), F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EACCES)
            return; // another holder
        throw std::runtime_error("Cannot lock the account in \"" + TablePath +
                                 "\": " + std::strerror(errno));
    }
    // The descriptor is kept only once the lock is held. On the other ways out the local one is
    // closed, and fd_ stays empty.
    fd_ = std::move(fd);
}

// ----------------------------------------------------------------- driver

TCheckMail::TCheckMail(Tables tables, ms::TmsRemotePOP &pop, TWindowLink &window)
    : t_(tables), pop_(pop), window_(window)
{
    // The handlers capture this, so the object must stay alive and at the same address for as long
    // as pop can raise events.
    pop_.OnOpen = [this](net::TagSocket &) { POP3Open(); };
    pop_.OnUpdatingInfo = [this](net::TagSocket &) { POP3UpdatingInfo(); };
    pop_.OnNextInfoUpdated = [this](net::TagSocket &, int32_t n) { POP3NextInfoUpdated(n); };
    pop_.OnInfoUpdated = [this](net::TagSocket &) { POP3InfoUpdated(); };
    pop_.OnTransferringData = [this](net::TagSocket &) { POP3TransferringData(); };
    pop_.OnRetrieving = [this](net::TagSocket &, int32_t n) { POP3Retrieving(n); };
    pop_.OnUserMessageSave = [this](net::TagSocket &, int32_t n, ms::TMemoryStream &s) {
        POP3UserMessageSave(n, s);
    };
    pop_.OnDeleting = [this](net::TagSocket &, int32_t n) { POP3Deleting(n); };
    pop_.OnDataTransfered = [this](net::TagSocket &) { POP3DataTransfered(); };
    pop_.OnProgress = [this](net::TagSocket &, int32_t p) { POP3Progress(p); };
    pop_.OnClosing = [this](net::TagSocket &) { POP3Closing(); };
    pop_.OnClosed = [this](net::TagSocket &) { POP3Closed(); };
    pop_.OnCancel = [this](net::TagSocket &) { POP3Cancel(); };
    pop_.OnError = [this](net::TagSocket &, std::string &msg) { POP3Error(msg); };
    pop_.OnBeforeQuit = [this](net::TagSocket &) { POP3BeforeQuit(); };
    // The exchange keeps the window live, and Abort cancels it.
    pop_.OnIdle = [this] {
        // Window events are handled while the session is running, so menu commands and timers can
        // fire in the middle of a check. The running_ flag in Run turns away a second check
        // started that way.
        window_.ProcessMessages();
        if (window_.Busy() && window_.AbortRequested() && !pop_.Canceled())
            pop_.Cancel();
    };
}

void TCheckMail::POP3Open() { window_.SetStatusText("Connecting..."); }
void TCheckMail::POP3UpdatingInfo()
{
    // A negative MessageCount is shown as 0.
    window_.SetStatusText(std::to_string(pop_.MessageCount < 0 ? 0 : pop_.MessageCount) +
                          " messages on server... checking headers.");
}
void TCheckMail::POP3NextInfoUpdated(int Num)
{
    window_.SetStatusText("Checking " + std::to_string(Num + 1) + " of " +
                          std::to_string(pop_.MessageCount < 0 ? 0 : pop_.MessageCount) +
                          " headers...");
}
void TCheckMail::POP3TransferringData() { window_.SetStatusText("Transferring data..."); }
void TCheckMail::POP3Retrieving(int Num)
{
    std::string subject;
    if (Num >= 0 && Num < pop_.RemoteInfo.GetCount())
        subject = pop_.RemoteInfo.GetItem(Num).Headers.GetFieldValue("Subject");
    window_.SetStatusText("Retrieving message: " + std::to_string(Num + 1) + " " + subject);
}
void TCheckMail::POP3Deleting(int Num)
{
    window_.SetStatusText("Deleting message: " + std::to_string(Num + 1));
}
void TCheckMail::POP3DataTransfered() { window_.SetStatusText("Complete."); }
void TCheckMail::POP3Progress(int Perc) { window_.SetProgress(Perc); }
void TCheckMail::POP3Closing() { window_.SetStatusText("Closing connection..."); }
void TCheckMail::POP3Closed() { window_.SetStatusText("Ready"); }
// The busy lock is the check's own; the check releases it as it ends.
void TCheckMail::POP3Cancel() { window_.SetStatusText("Check mail canceled."); }
void TCheckMail::POP3Error(std::string &Msg)
{
    // The first error of a session is kept as its cause, while the status bar and LastErrorText
    // follow the latest one. CheckMail clears sessionError_ at the start of each session.
    if (sessionError_.empty())
        sessionError_ = Msg;
    window_.SetStatusText(Msg);
    LastErrorText = Msg;
}

void TCheckMail::POP3BeforeQuit()
{
    try {
        // A POP3 server carries out its deletions on QUIT, so the records and files must be on
        // disk before it is sent. unsynced_ is emptied only after success; after a failure the
        // paths remain for the next attempt.
        t_.Filing.Sync();
        SyncFiledFiles(unsynced_, SyncFault);
        unsynced_.clear();
    } catch (const std::exception &e) {
        // Stored as well as thrown, because CheckMail swallows exceptions from CloseSession and
        // learns of the failure through syncError_.
        syncError_ = "Filed mail could not be saved to disk, so the server keeps it: " +
                     std::string(e.what());
        throw std::runtime_error(syncError_);
    }
}

void TCheckMail::POP3InfoUpdated()
{
    const auto log = LogKilled ? LogKilled : [](const std::string &s) { LogKilledMail(s); };
    // The keys are stored by message number for POP3UserMessageSave. The counts in screen_ were
    // loaded from these members by CheckMail, so copying them back keeps totals that run across
    // several accounts.
    keys_ = ScreenMailbox(pop_, t_.Filing, screen_, window_, log);
    NewMsgCount = screen_.NewMsgCount;
    PendingNewCount = screen_.PendingNewCount;
    KilledCount = screen_.KilledCount;
}

void TCheckMail::POP3UserMessageSave(int Num, ms::TMemoryStream &Stream)
{
    struct Reset {
        TWindowLink &w;
        ~Reset() { w.SetProgress(0); }
    } reset{window_};
    // A failure here is confined to one message: it is counted and the exception goes no further,
    // so the session can go on with the others. CheckMail turns a count above zero into -3.
    try {
        TFiling filing(t_.Filing);
        filing.AttachDir = AttachFolder.empty() ? AttachDir : AttachFolder;
        filing.AccountName = screen_.AccountName;
        filing.LeaveMail = LeaveMail;
        const std::string key =
            Num >= 0 && std::size_t(Num) < keys_.size() ? keys_[std::size_t(Num)] : std::string();
        // A message without a key is not filed; the handler below then takes off its delete mark.
        if (key.empty())
            throw std::runtime_error("the message was not screened");
        // Reads the rules from the accounts cursor, which must therefore still be on the account
        // being checked.
        TAutoAnswer answers(ReadAnswerRules(t_.Accounts), t_.Filing, pop_.Password);
        filing.Answers = &answers;
        const TFiledMessage filed = filing.FileMessage(Stream, key);
        // Only collected here; POP3BeforeQuit syncs the files of all messages together.
        unsynced_.insert(unsynced_.end(), filed.Files.begin(), filed.Files.end());
    } catch (const std::exception &e) {
        // The server copy stays: the message is not deleted.
        pop_.RemoteInfo.GetItem(Num).SetDeleteMark(false);
        ++notFiled_;
        notFiledText_ = "Message " + std::to_string(Num + 1) + " not filed: " + e.what();
        window_.SetStatusText(notFiledText_);
        LastErrorText = notFiledText_;
        return;
    }
    window_.ProcessMessages();
}

bool TCheckMail::SeekAccount(const std::string &name)
{
    // The name is compared again after Seek, so landing on a record with a different name counts
    // as not found. Letter case and trailing blanks in the given name do not matter.
    const std::string upper = txt::UpperCase(txt::TrimRight(name));
    return t_.Accounts.Active() && t_.Accounts.Seek(upper) &&
           txt::UpperCase(t_.Accounts.GetString("ACCT_NAME")) == upper;
}

TCheckAccount TCheckMail::FillClient()
{
    // Needs the cursor on the account, so it follows SeekAccount. It must also come before
    // CheckMail, which rereads the settings but not the login. Run may afterwards fill in an empty
    // password with one that was typed.
    TCheckAccount a = ReadCheckAccount(t_.Accounts);
    pop_.DefaultPort = uint16_t(a.Pop3Port > 0 ? a.Pop3Port : kPop3DefaultPort);
    pop_.UserName = txt::TrimRight(a.UserId);
    pop_.Server = Pop3ServerFor(a.Pop3Server, a.Pop3Port);
    pop_.Password = ScrambleStr(TrimBlanks(a.Password), PasswordKey);
    return a;
}

int TCheckMail::CheckMail()
{
    // Returns 0 on success, -1 when canceled, -2 on a timeout, -3 on any other failure, and
    // kCheckSkipped when another copy holds the account. After a negative result the error text is
    // in the status bar, where Run picks it up.
    int result = 0;
    notFiled_ = 0;
    sessionError_.clear();
    syncError_.clear();
    // Keys left from the previous account would otherwise be matched to this mailbox by message
    // number.
    keys_.clear();
    // The account is checked by one copy at a time; the lock is held until
    // the session has ended.
    std::unique_ptr<TAccountCheckLock> lock;
    try {
        const std::string name = t_.Accounts.GetString("ACCT_NAME"); // raises when closed
        lock = std::make_unique<TAccountCheckLock>(t_.Accounts.File()->Path(),
                                                   t_.Accounts.RecNo());
        if (!lock->Held()) {
            skipText_ =
                "Account \"" + name + "\" skipped: another copy of the program is checking it.";
            window_.SetStatusText(skipText_);
            return kCheckSkipped;
        }
    } catch (const std::exception &e) {
        sessionError_ = e.what();
        LastErrorText = sessionError_;
        window_.SetStatusText(sessionError_);
        return -3;
    }
    bool opened = false;
    try {
        const TCheckAccount a = ReadCheckAccount(t_.Accounts);
        KillList = BuildKillList(a.KillList, UseKillList, JunkFile, GlobalKillFile);
        const double now = os::CurrentClock().Now();
        LeaveMail = GetLeaveMail(a, now);
        screen_ = TScreenState{};
        screen_.AccountName = a.Name;
        screen_.LeaveBig = a.LeaveBig;
        screen_.LeaveSizeKb = a.LeaveSize;
        screen_.KillList = KillList;
        screen_.LeaveMail = LeaveMail;
        screen_.KillX = KillX;
        screen_.MaxMessageSize = LargestMessageBytes();
        pop_.MaxMessageSize = screen_.MaxMessageSize;
        // The counts start from the current totals, not from zero, because Run adds up several
        // accounts.
        screen_.NewMsgCount = NewMsgCount;
        screen_.PendingNewCount = PendingNewCount;
        screen_.KilledCount = KilledCount;

        // The next due time is set before the session, whatever its end.
        const double next = a.AutoFreq > 0 ? now + a.AutoFreq / 1440.0 : now;
        // AutoFreq is in minutes, 1440 to a day: 30 puts NEXT half an hour ahead. Zero or less
        // stores the present time, so the account is due again at the next check.
        t_.Accounts.Edit();
        t_.Accounts.Replace("NEXT", xb::xbCharacter, os::DateTimeText(next));
        t_.Accounts.Post();

        window_.SetStatusText("Waiting...");
        pop_.RemoteInfo.Clear();
        // The filing table must be open before the session starts, since screening, filing and the
        // sync before quitting all use it.
        t_.Filing.Open();
        opened = true;
        pop_.OpenSession();
        pop_.UpdateInfo();
        pop_.TransferData();
        // Messages that could not be filed take precedence over refused ones in the reported text.
        // Either way the session itself ran to its end.
        if (notFiled_ > 0) {
            sessionError_ = notFiledText_;
            result = -3;
        } else if (screen_.Refused > 0) {
            sessionError_ = screen_.RefusedText;
            LastErrorText = sessionError_;
            result = -3;
        }
    } catch (const net::ECanceledError &) {
        sessionError_ = "Check mail canceled.";
        result = -1;
        // Abort ended this session; what the check does after it goes on.
        window_.ClearAbort();
    } catch (const net::ETimedOutError &e) {
        // A text already recorded by POP3Error is kept, as it was reported first.
        if (sessionError_.empty())
            sessionError_ = e.what();
        result = -2;
    } catch (const net::ESocketError &e) {
        if (sessionError_.empty())
            sessionError_ = e.what();
        result = -3;
    } catch (const std::exception &e) {
        // A table, parser or settings error ends this account's check too.
        if (sessionError_.empty())
            sessionError_ = e.what();
        LastErrorText = e.what();
        result = -3;
    }
    try {
        // Runs after failures too, and its own errors are dropped so that they do not hide the
        // first one. The filing table is closed only later, because the handler that runs before
        // quitting still needs it.
        pop_.CloseSession();
    } catch (...) {
    }
    if (!syncError_.empty()) {
        // No QUIT went out: nothing of this session was deleted.
        sessionError_ = syncError_;
        LastErrorText = syncError_;
        // An earlier negative result is kept, so a cancel stays -1 and still stops the loop in
        // Run; only the text changes to the sync error.
        result = result < 0 ? result : -3;
    }
    KillList.clear();
    // Active is tested as well, for the case where Open threw after the table had become active.
    if (opened || t_.Filing.Active()) {
        try {
            t_.Filing.Close();
        } catch (...) {
        }
    }
    window_.SetProgress(0);
    // A failed session leaves its error in the status bar.
    if (result < 0)
        window_.SetStatusText(sessionError_.empty() ? std::string("Check mail failed.")
                                                    : sessionError_);
    return result;
}

bool TCheckMail::CheckNistTime()
{
    if (!CheckNist && !NistRequested)
        return false;
    const int today = int(std::floor(os::CurrentClock().Now()));
    // The query succeeds at most once per day number unless NistRequested forces it. A day already
    // done returns true without asking the server.
    if (today <= ReadLastNist() && !NistRequested)
        return true;
    window_.SetStatusText("Updating system clock from " + DaytimeServerName + ".");
    std::string error;
    if (!SetClockFromDaytime || !SetClockFromDaytime(error)) {
        if (window_.AbortRequested())
            window_.ClearAbort(); // the query was what Abort ended
        return false;
    }
    // Marked only after success, so a failed query is tried again at the next check and a pending
    // request stays pending.
    WriteLastNist(today);
    NistRequested = false;
    if (OnNistMarkChanged)
        OnNistMarkChanged();
    return true;
}

bool TCheckMail::Dial()
{
    if (pop_.Connected())
        return true;
    // One attempt with the main entry, and a second with AltDialup if there is one. Ras is used
    // without a null test, which Run makes before calling.
    const int attempts = AltDialup.empty() ? 1 : 2;
    try {
        Ras->SetService(RasEntry);
    } catch (const std::exception &) {
    }
    for (int i = 0; i < attempts; ++i) {
        if (Ras->Dial()) {
            window_.OfferStayConnected();
            return true;
        }
        // Hangs up after each failed attempt, including the last, so the caller has nothing to
        // release when this returns false.
        Ras->HangUp();
        window_.SetStatusText("Unable to connect to " + RasEntry);
        if (attempts == 2 && i == 0) {
            try {
                Ras->SetService(AltDialup);
            } catch (const std::exception &) {
            }
        }
    }
    return false;
}

void TCheckMail::ReportLastChecked(int count)
{
    std::string text = "Last checked: " + os::ShortTimeText(os::CurrentClock().Now()) +
                       " - New messages: " + std::to_string(count);
    // The killed count is set back to zero once shown, so the next report does not repeat it.
    if (KilledCount > 0) {
        text += " Killed: " + std::to_string(KilledCount);
        KilledCount = 0;
    }
    window_.SetStatusText(text);
    if (UpdateCount)
        UpdateCount();
}

void TCheckMail::Run(TCheckSource Source, const std::vector<std::string> &Accounts, int Selected)
{
    // Needed because ProcessMessages, called during a check, can start Run again. The guard below
    // clears the flag on every way out, including the early returns.
    if (running_)
        return;
    running_ = true;
    struct Running {
        bool &r;
        ~Running() { r = false; }
    } runningGuard{running_};

    bool failed = false;
    std::string failText;
    std::string skipText; // the last account left to another copy
    // Keeps the first failure for the final status text while showing each new one as it happens.
    auto fail = [&](const std::string &text) {
        if (!failed)
            failText = text;
        failed = true;
        window_.SetStatusText(text);
    };
    AllAccountsMode = false;
    KilledCount = 0;
    const bool timer = Source == TCheckSource::Timer || Source == TCheckSource::LaunchTimer;
    const bool c1 = Source == TCheckSource::AllAccountsMenu;
    if (timer) {
        if (!AutoCheck)
            return;
        AllAccountsMode = true;
    } else if (QuickConnect) {
        AllAccountsMode = true;
    }
    if (c1)
        Selected = 0;
    // Selected counts from 1, and zero or less means all accounts. A timer or QuickConnect takes
    // this road even when one account is selected.
    const bool allRoad = Selected <= 0 || AllAccountsMode;
    // Depends on AllAccountsMode, so the all-accounts menu dials only when QuickConnect is on.
    const bool dialling = Ras && IsDialup && !RasEntry.empty() && AllAccountsMode;

    {
        TBusyHold hold(window_);
        Frozen frozen(t_.List);
        try {
            if (allRoad) {
                pop_.TimeOut = BasePopTimeout;
                if (dialling) {
                    // The time allowed for dialling is added to the session's own limit.
                    pop_.TimeOut = BasePopTimeout + Ras->TimeOut;
                    if (!Dial())
                        return;
                }
                // With AllAccountsMode the pending count carries over from earlier checks and is
                // the number reported at the end; NewMsgCount covers this run alone.
                if (!AllAccountsMode)
                    PendingNewCount = 0;
                NewMsgCount = 0;
                if (ShowNewMail)
                    ShowNewMail(false);
                for (const std::string &entry : Accounts) {
                    pop_.KeepConnected = true;
                    window_.ProcessMessages();
                    if (window_.AbortRequested()) {
                        window_.ClearAbort();
                        fail("Check mail canceled.");
                        break;
                    }
                    if (ShowAccount)
                        ShowAccount(entry);
                    try {
                        if (!SeekAccount(entry))
                            continue;
                        // The all-accounts menu checks accounts whether they are due or not; the
                        // other sources on this road wait for the due time.
                        if (!c1 && !AccountDue(ReadCheckAccount(t_.Accounts),
                                               os::CurrentClock().Now()))
                            continue;
                        const TCheckAccount a = FillClient();
                        // Only the menu asks for a missing password here, so a timer check does
                        // not stop to wait for an answer. Giving none skips the account without
                        // counting as a failure.
                        if (c1 && pop_.Password.empty()) {
                            std::optional<std::string> typed;
                            if (AskPassword)
                                typed = AskPassword(a.Name);
                            if (!typed || typed->empty())
                                continue;
                            pop_.Password = *typed;
                        }
                    } catch (const std::exception &e) {
                        // An account that cannot be read is noted as failed and the loop goes on
                        // with the next.
                        fail(e.what());
                        continue;
                    }
                    const int r = CheckMail();
                    if (r == kCheckSkipped)
                        skipText = skipText_;
                    if (r < 0)
                        fail(window_.StatusText(0));
                    // Only a cancel ends the loop; after a timeout or another error the remaining
                    // accounts are still checked.
                    if (r == -1)
                        break;
                }
                pop_.KeepConnected = false;
                // On this road any failed account holds back the outgoing queue, whereas the
                // single-account road below runs it regardless.
                if (!failed && CheckOutgoing)
                    CheckOutgoing();
                if (RunMarkedRelNotes && RunMarkedRelNotes())
                    ++NewMsgCount;
                if (RunMarkedJunkList)
                    RunMarkedJunkList();
                CheckNistTime();
                if ((NewMsgCount > 0 || PendingNewCount > 0) && ShowNewMail)
                    ShowNewMail(true);
                if (!failed)
                    ReportLastChecked(AllAccountsMode ? PendingNewCount : NewMsgCount);
            } else {
                // A selection of 3 takes Accounts[2]. A number past the end gives an empty name,
                // and a name that SeekAccount does not find raises the error below.
                const std::string entry =
                    Selected <= int(Accounts.size()) ? Accounts[std::size_t(Selected - 1)] : "";
                if (!SeekAccount(entry))
                    throw std::runtime_error("Account \"" + entry + "\" not found.");
                if (ShowAccount)
                    ShowAccount(entry);
                NewMsgCount = 0;
                PendingNewCount = 0;
                if (ShowNewMail)
                    ShowNewMail(false);
                const TCheckAccount a = FillClient();
                if (pop_.Password.empty()) {
                    std::optional<std::string> typed;
                    if (AskPassword)
                        typed = AskPassword(a.Name);
                    if (!typed || typed->empty())
                        return;
                    pop_.Password = *typed;
                }
                pop_.TimeOut = BasePopTimeout;
                const int r = CheckMail();
                if (r == kCheckSkipped)
                    skipText = skipText_;
                if (r < 0)
                    fail(window_.StatusText(0));
                // This overwrites an error left by CheckMail, which is why the text was saved
                // through fail and is shown again after the try block.
                window_.SetStatusText("Checking for outgoing mail...");
                if (CheckOutgoing)
                    CheckOutgoing();
                CheckNistTime();
                if (RunMarkedRelNotes && RunMarkedRelNotes())
                    ++NewMsgCount;
                if (!failed) {
                    if (NewMsgCount > 0 && ShowNewMail)
                        ShowNewMail(true);
                    ReportLastChecked(NewMsgCount);
                }
            }
        } catch (const std::exception &e) {
            LastErrorText = e.what();
            fail(e.what());
        }
        // Repeated here because an exception jumps past the reset that follows the loop.
        pop_.KeepConnected = false;
        // A failure's text is what the check leaves in the status bar, else
        // the word that an account was left to another copy.
        if (failed)
            window_.SetStatusText(failText);
        else if (!skipText.empty())
            window_.SetStatusText(skipText);

        if (NewMsgCount > 0) {
            // With no new mail a beep tells the user the check is over, but not in
            // AllAccountsMode, so timer checks stay silent.
            if (NewMailArrived)
                NewMailArrived();
        } else if (!AllAccountsMode && InfoBeep) {
            InfoBeep();
        }
        // Screening, filing and the outgoing queue change the records the
        // list shows, new mail or not.
        window_.RefreshList();
    }
    if (Selected <= 0) {
        // The loop leaves the accounts cursor wherever the last search put it, so it is returned
        // to the main account. A failure to do so does not affect the finished check.
        try {
            SeekAccount(MainAccount);
        } catch (const std::exception &) {
        }
    }
    if (dialling && !window_.StayConnectedChosen())
        Ras->HangUp();
}

TCheckSource CheckSourceOfControl(std::string_view name)
{
    // Control names are matched exactly, case included; any other name counts as the check button.
    if (name == "C1")
        return TCheckSource::AllAccountsMenu;
    if (name == "CheckMail1")
        return TCheckSource::CheckMenu;
    if (name == "Timer1")
        return TCheckSource::Timer;
    if (name == "Timer4")
        return TCheckSource::LaunchTimer;
    return TCheckSource::CheckButton;
}

bool SetCheckFilter(TCheckSource source, const std::optional<std::string> &selected)
{
    // Set for every source. Only the all-accounts menu also rebuilds CurQuery and returns true;
    // otherwise the result is false and CurQuery stays as it was, even when QueryPart1 has
    // changed.
    QueryPart2 = "STATUS<13";
    if (source == TCheckSource::AllAccountsMenu) {
        QueryPart1.clear();
        CurQuery = QueryPart1 + QueryPart2 + QueryPart3;
        return true;
    }
    const bool timer = source == TCheckSource::Timer || source == TCheckSource::LaunchTimer;
    // Timer and QuickConnect checks cover all accounts, so they leave the account part of the
    // filter alone.
    if (selected && !timer && !QuickConnect)
        QueryPart1 = AccountPrefixCondition(*selected);
    return false;
}
