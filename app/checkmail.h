// The check-mail driver: which accounts a check visits, dialling for an
// unattended check, one POP3 session per account (listing, screening,
// transfer and filing), then the outgoing queue, the marked downloads, the
// daytime clock, the "Last checked: " report, the new-mail signal and the
// hang-up.
//
// Roads. A check runs unattended (AllAccountsMode) when a timer started it
// (and AutoCheck is on), or the user while QuickConnect is on. An
// unattended check, or one with "<All Accounts>" selected, visits every
// account in the selector's order: only accounts whose automatic check is
// on and due, unless the user chose "Check Mail (All Accounts)", which
// visits all and prompts for missing passwords. Otherwise the one selected
// account is checked, prompting when its password is empty.
//
// Sessions. CheckMail runs one account's session on the account record
// where the accounts cursor stands. Its result: 0 done, -1 cancelled,
// -2 timed out, -3 any other failure (a server's refusal, a socket error,
// and also a table, parser or settings error, or a message that could not
// be filed). A failure shows its text in status panel 0 and LastErrorText.
// A server copy is deleted only after its message was filed whole; a
// message that could not be filed stays on the server.
//
// One copy at a time. A session holds its account's check lock
// (TAccountCheckLock) from before it writes anything until after its end.
// Another copy (or another checker of this process) that finds the lock
// held leaves that account alone: "Account "name" skipped: another copy of
// the program is checking it." stays in the status bar at the end of the
// check (unless a failure's text does), and the other accounts are checked
// as usual; a skip is no failure.
//
// Durable before the server forgets. The server deletes what a session
// marked at its QUIT. Before the QUIT of a session that sent DELE the
// table's files and every file filed since the last such sync (attachments,
// long bodies) with their folders' entries are forced onto the disk, once
// for the session. When that fails the session ends without QUIT, so the
// server keeps every message; the check says why and counts as failed, and
// the files wait for the next session's sync.
//
// Kill list of a session, merged in this order: the account's KILL_LIST
// memo, every line (when UseKillList); the junk-mail file (when UseKillList
// and it exists); the global kill file (when it exists). File lines are
// taken as they stand; empty lines, lines beginning with "//" and lines
// equal, ignoring case, to a phrase already merged are skipped.
//
// The busy lock, the frozen list and the accounts cursor's position are
// released or restored on every way out, exceptions included.
#pragma once

#include "app/screening.h"
#include "platform/text/fd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TWindowLink;

namespace ms {
class TmsRemotePOP;
}
namespace os {
class DialUp;
}
namespace xb {
class Cursor;
}

inline constexpr int kPopTimeout = 60; // seconds
inline constexpr int kPop3DefaultPort = 110;
// CheckMail's result when another copy is checking the account.
inline constexpr int kCheckSkipped = 1;

// The lock that lets one copy of the program at a time check an account: a
// byte of the account table that stands for the account's record, at
// kCheckLockBase plus the record number. xBase engines lock bytes below
// 2 GiB only, so no other engine and no cursor of ours ever meets it. It is
// an open-file-description lock on a descriptor of its own: it holds
// against other processes and against another holder in this process
// alike, and it goes when its owner does, also when the process dies.
inline constexpr std::int64_t kCheckLockBase = std::int64_t{1} << 32;
class TAccountCheckLock {
public:
    // Tries once, without waiting, to lock the account at RecNo of the
    // table at TablePath. Raises std::runtime_error when the table cannot
    // be opened or the lock fails for any other reason than another
    // holder.
    TAccountCheckLock(const std::string &TablePath, std::uint32_t RecNo);
    // False: another holder has it.
    bool Held() const { return fd_.Valid(); }

private:
    txt::UniqueFd fd_;
};

// What started a check.
enum class TCheckSource {
    CheckButton,     // CheckMailBtn
    CheckMenu,       // CheckMail1
    AllAccountsMenu, // C1 "Check Mail (All Accounts)"
    Timer,           // the automatic check
    LaunchTimer,     // the check at launch
};

// The check started by the menu item, button or timer called name: the
// Check Mail item's ("CheckMail1"), the all-accounts item's ("C1"), the
// automatic check's timer ("Timer1"), the launch timer ("Timer4"), else
// the button's.
TCheckSource CheckSourceOfControl(std::string_view name);
// Sets the list filter's parts for a check from source: the status part;
// no account part for the all-accounts item (true: the list is to be shown
// again through CurQuery), else the part of the account chosen in the
// selector (upper case; nothing for "<All Accounts>") unless a timer started
// the check or QuickConnect is on.
bool SetCheckFilter(TCheckSource source, const std::optional<std::string> &selected);

// The fields of an account record that a check reads.
struct TCheckAccount {
    std::string Name, UserId, Pop3Server, Password; // Password as stored
    int Pop3Port = 0;
    bool AutoCheck = false;
    int AutoFreq = 0; // minutes
    std::string Next; // date-and-time text
    std::string KillList;
    bool Leave = false, LeaveWeekend = false, LeaveWindow = false;
    std::string LeaveBegin, LeaveEnd; // times of day
    bool LeaveBig = false;
    int LeaveSize = 0; // kilobytes
};
TCheckAccount ReadCheckAccount(xb::Cursor &Accounts);

// Whether a session at Now leaves retrieved messages on the server. Raises
// std::runtime_error when the leave window is on and a time cannot be read.
bool GetLeaveMail(const TCheckAccount &Account, double Now);

// The due test of the all-accounts road (NEXT empty or unreadable: due).
bool AccountDue(const TCheckAccount &Account, double Now);

// The kill phrases of a session (see the head of this file).
std::vector<std::string> BuildKillList(const std::string &Memo, bool UseKillList,
                                       const std::string &JunkFile,
                                       const std::string &GlobalKillFile);

// The POP3 server text of an account: the host with ":" and the port when
// the port is set and differs from 110, unless the host names one already.
std::string Pop3ServerFor(std::string_view Host, int Port);

// A daytime answer in the form "JJJJJ YY-MM-DD HH:MM:SS TT L H msADV
// UTC(NIST) OTM": the UTC date and time it gives. False for anything else
// (also an answer whose health digit says the server is not in order).
bool ParseDaytimeAnswer(std::string_view Line, double &Utc);

// Asks the daytime server (port 13 unless Server names one) for the time
// and sets the clock through SetClock (the system's clock when empty).
// Idle, when given, runs between the slices of every wait in place of the
// sockets' idle hook; true from it cancels the query (Abort). False, with
// Error set, when no strict answer came (also when canceled) or the clock
// could not be set.
bool SetClockFromDaytimeServer(const std::string &Server, int TimeOut, std::string &Error,
                               const std::function<bool(double, std::string &)> &SetClock = {},
                               const std::function<bool()> &Idle = {});

class TCheckMail {
public:
    struct Tables {
        xb::Cursor &List;     // the message list (frozen during a check)
        xb::Cursor &Accounts; // acctdata, order 1
        xb::Cursor &Filing;   // a closed maildata cursor of the check's own
    };
    TCheckMail(Tables tables, ms::TmsRemotePOP &pop, TWindowLink &window);
    TCheckMail(const TCheckMail &) = delete;
    TCheckMail &operator=(const TCheckMail &) = delete;

    // ---- what the window provides (each may be left empty)
    os::DialUp *Ras = nullptr;
    std::function<void()> CheckOutgoing;
    std::function<bool()> RunMarkedRelNotes; // true: a release note was filed
    std::function<bool()> RunMarkedJunkList;
    // The password prompt for an account name; nothing when cancelled.
    std::function<std::optional<std::string>(const std::string &)> AskPassword;
    std::function<void(const std::string &)> ShowAccount; // WhatAcct
    std::function<void(bool)> ShowNewMail;                 // indicator and its blinking
    std::function<void()> NewMailArrived;                  // tray icon and sound
    std::function<void()> InfoBeep;
    std::function<void()> UpdateCount;
    std::function<void(const std::string &)> LogKilled;   // LogKilledMail when empty
    // Queries the daytime server and sets the clock; false with Error set
    // when either fails.
    std::function<bool(std::string &Error)> SetClockFromDaytime;
    // The daytime server the status text names (the window sets the one
    // NIST.INI names).
    std::string DaytimeServerName = "time.nist.gov";
    // The Tools menu's "Get NIST Time Next Check" mark; OnNistMarkChanged
    // is called after the check changed it.
    bool NistRequested = false;
    std::function<void()> OnNistMarkChanged;
    // Where filing puts attachments (AttachDir when empty).
    std::string AttachFolder;
    // The POP3 time-out before a dial-up link's is added.
    int BasePopTimeout = kPopTimeout;
    // For tests: asked before each filed file or folder is forced onto the
    // disk ahead of a QUIT (SyncFiledFiles); a non-zero errno value fails
    // that sync. The table's files go through the engine's own hook.
    std::function<int(const std::string &)> SyncFault;

    // The driver. Accounts: the selector's entries after "<All Accounts>";
    // Selected: 0 for "<All Accounts>", else the entry's position from 1.
    void Run(TCheckSource Source, const std::vector<std::string> &Accounts, int Selected);
    // One account's session (see the head of this file); kCheckSkipped
    // when another copy is checking the account.
    int CheckMail();
    // Sets the clock once a day when CheckNist is on, or when asked; true
    // when it was set or not due, false when not wanted or when it failed.
    bool CheckNistTime();

    // ---- state of the checks
    int NewMsgCount = 0;
    int PendingNewCount = 0;
    int KilledCount = 0;
    bool AllAccountsMode = false;
    bool LeaveMail = false;
    bool Running() const { return running_; }
    std::vector<std::string> KillList;
    // Keys of the current session's messages, by index.
    const std::vector<std::string> &SessionKeys() const { return keys_; }

    // ---- handlers of the POP3 client's events (installed by the constructor)
    void POP3Open();
    void POP3UpdatingInfo();
    void POP3NextInfoUpdated(int Num);
    void POP3InfoUpdated();
    void POP3TransferringData();
    void POP3Retrieving(int Num);
    void POP3UserMessageSave(int Num, ms::TMemoryStream &Stream);
    void POP3Deleting(int Num);
    void POP3DataTransfered();
    void POP3Progress(int Perc);
    void POP3Closing();
    void POP3Closed();
    void POP3Cancel();
    void POP3Error(std::string &Msg);
    // Before the QUIT of a session that sent DELE: makes what was filed
    // durable (see the head of this file); raises when it cannot.
    void POP3BeforeQuit();

private:
    bool SeekAccount(const std::string &name);
    // Fills the client from the current account; the password as stored,
    // unscrambled.
    TCheckAccount FillClient();
    bool Dial();
    void ReportLastChecked(int count);

    Tables t_;
    ms::TmsRemotePOP &pop_;
    TWindowLink &window_;
    TScreenState screen_;
    std::vector<std::string> keys_;
    int notFiled_ = 0;
    std::string notFiledText_;
    std::string sessionError_;
    std::string syncError_;
    std::string skipText_;
    // Files filed and not yet forced onto the disk.
    std::vector<std::string> unsynced_;
    bool running_ = false;
};
