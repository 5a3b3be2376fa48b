// The program's settings: which file holds them, their names and defaults,
// the variables they are read into at start and the routines that write
// them back.
//
// Three settings files live in the program folder: "PROFILE.INI" (optional;
// it may choose another settings file), the settings file itself (normally
// "TARROW.INI") and "NIST.INI" (optional; the daytime server). Per-user
// values live in the registry store under the program key plus a section.
//
// The main window's creation step calls the reading steps once, in the
// order of ReadSettingsAtStart; afterwards the variables are the truth and
// the files are only written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/os/dialup.h"
#include "platform/os/inifile.h"

// ---- Settings variables (all False, 0 or empty until read at start) ----

extern std::string IniFileName;    // path of the settings file
extern bool AutoCheck;             // [Settings] AutoCheck
extern std::string MainAccount;    // [Settings] MainAccount
extern std::int32_t TimerInterval; // [Settings] Timer, milliseconds; 0: never
extern std::string DefaultFolder;  // [Settings] DefaultFolder
extern bool QuoteMsg;              // [Settings] QuoteMsg
extern bool CheckOnLaunch;         // [Settings] CheckOnLaunch
extern std::int32_t ConnectType;   // [Settings] ConnectType: 0, 1 or 2
extern bool IsDialup;              // ConnectType > 1
extern bool QuickConnect;          // [Settings] QuickConnect
extern bool WorkOffLine;           // [Settings] WorkOffLine
extern std::string RasEntry;       // [Settings] Dialup
extern std::string AltDialup;      // [Settings] AltDialup
extern bool PackData;              // [Settings] PackData
extern std::int32_t PackFreq;      // [Settings] PackFreq, days
extern bool EmptyTrash;            // [Settings] EmptyTrash
extern std::int32_t TrashFreq;     // [Settings] TrashFreq, days
extern std::string GlobalKillFile; // [Settings] GlobalKillFile
extern std::int32_t MaxMessageKb;  // [Settings] MaxMessageKB, kilobytes; 0 or less: the default
extern bool UseKillList;           // registry [Settings] KillList
extern bool CheckNist;             // registry [Settings] CheckNist
extern bool KillX;                 // registry [Settings] KillX
// Also settings, declared with the shared helpers (app/helpers.h):
// NewMailSound ([Settings] WaveFile) and NetUserName (the network user
// name, or "[No user name]").

// ---- Names and defaults ----

inline constexpr const char *kSettingsSection = "Settings";
inline constexpr const char *kDefaultIniFile = "TARROW.INI";
inline constexpr const char *kProfileFile = "PROFILE.INI";
inline constexpr const char *kNistFile = "NIST.INI";
inline constexpr const char *kNoUserName = "[No user name]";
// The host of the program's maker: release notes and junk-mail list. It
// lies under the reserved ".invalid" domain, so nothing is fetched (and no
// junk list decides what is deleted) until the user names a host in the
// settings file.
inline constexpr const char *kMakerWebHost = "www.fenwhistle.invalid";
inline constexpr const char *kDefaultRelNotesURL =
    "http://www.fenwhistle.invalid/renotes/relnotes.txt";
inline constexpr const char *kDefaultJunkFileURL =
    "http://www.fenwhistle.invalid/junkmail/junkmail.txt";
// The maker's fixed addresses: technical support (the support message and
// the sender of filed release notes) and the junk-mail list's sender.
inline constexpr const char *kTechSupportAddress = "support@fenwhistle.invalid";
inline constexpr const char *kJunkMailAddress = "junkmail@fenwhistle.invalid";
// The public daytime server used when NIST.INI names none.
inline constexpr const char *kBuiltInDaytimeServer = "time.nist.gov";

// The largest message a check retrieves when MaxMessageKB sets none: no
// real message comes near it, and a server that claims more (or sends more
// than it claims) cannot make a check fill the memory. A larger message
// stays on the server with an error.
inline constexpr std::int32_t kDefaultMaxMessageKb = 256 * 1024;
// MaxMessageKb in octets (the default when it is 0 or less).
std::int64_t LargestMessageBytes();

// Connection types, in the order the preferences dialog lists them.
inline constexpr const char *kConnectTypeNames[] = {
    "Direct network connection", "Other dial-up connection", "Win95/NT Dial-up Networking"};

// Every variable above back to False, 0 or empty.
void ResetSettings();

// ---- Reading at start ----

// Window bounds, splitters and list columns of the main window as stored in
// the registry, with the window's current bounds as defaults.
struct MainLayout {
    int Top = 0, Left = 0, Width = 0, Height = 0;
    int BarPos = 200;  // list / preview splitter
    int BarPos2 = 100; // folder tree / list splitter
    int Col[5] = {40, 60, 60, 100, 100};
};

// Sets IniFileName: AppDir + "TARROW.INI", or the file PROFILE.INI names.
void ChooseIniFile();
// Registry [Main] and [Grid] over the given current bounds.
MainLayout ReadMainLayout(const MainLayout &current);
// Registry [Settings]: returns SafeExit (default True) and stores False on
// disk before it returns; then KillX, CheckNist and KillList.
bool ReadRegistryFlags();
// NetUserName from the system, "[No user name]" when it tells none.
void ReadNetUserName();
// The settings file's [Settings] keys, read after the registry flags and
// the user name (see ReadSettingsAtStart); the dial-up component gets its
// entry.
void ReadIniSettings(os::DialUp &ras);
// The daytime server named by NIST.INI; nullopt when there is no NIST.INI
// (the daytime component then keeps its own server).
std::optional<std::string> ReadNistServer();

// What the start steps hand to the main window.
struct StartSettings {
    MainLayout Layout;
    bool SafeExit = true; // the previous run ended through the normal close
    std::optional<std::string> DaytimeServer;
};
// Every reading step in order: settings file choice, layout, registry flags,
// user name, settings file, NIST.INI.
StartSettings ReadSettingsAtStart(const MainLayout &currentBounds, os::DialUp &ras);

// ---- Writing back ----

// The settings file (IniFileName) for a reader or writer of its own.
os::IniFile SettingsFile();

// The preferences dialog's values, written when it closes.
struct PreferenceValues {
    std::int32_t ConnectType = 1;
    bool AutoCheck = false;
    std::int32_t CheckFreqMinutes = 0;
    bool CheckOnLaunch = false;
    bool QuickConnect = false;
    std::string Dialup, AltDialup; // written only for ConnectType > 0
    bool WorkOffLine = false;      // written only for ConnectType > 0
    std::string WaveFile;
    bool PackData = false, EmptyTrash = false, QuoteMsg = true;
    std::int32_t PackFreq = 0, TrashFreq = 0;
};
// Writes [Settings] in the dialog's order and sets each key's variable.
void WritePreferences(const PreferenceValues &v);

// The registry flags the preferences boxes store the moment they are clicked.
void WriteUseKillList(bool on);
void WriteKillX(bool on);
void WriteCheckNist(bool on);

// The account editor: MainAccount into the variable and the settings file.
std::string ReadMainAccount();
void WriteMainAccount(const std::string &name);

// The main window's normal close: [Main] bounds, [Grid] splitters and
// columns, [Settings] SafeExit := True and KillX := KillX.
void WriteClosingState(const MainLayout &layout);

// LastTrash and LastPack: a date-time number as text; text that is no
// number reads as `now`.
double ReadLastTrash(double now);
void WriteLastTrash(double when);
double ReadLastPack(double now);
void WriteLastPack(double when);
// LastNist: a whole day number; text that is no number reads as 0.
std::int32_t ReadLastNist();
void WriteLastNist(std::int32_t day);

std::string ReadRelNotesURL();
std::string ReadJunkFileURL();

// The composer's attachment encoding, always in the program folder's
// "TARROW.INI", [Encoding] Attachments, default "Mime".
std::string ReadAttachEncoding();
void WriteAttachEncoding(const std::string &encoding);

// A date-time number as the platform's float-to-text conversion writes it
// (up to 15 significant digits, no trailing zeros) and read back.
std::string DateTimeNumberToText(double value);
bool TextToDateTimeNumber(const std::string &text, double &value);
