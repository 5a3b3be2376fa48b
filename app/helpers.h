// Shared application helpers: the program's folders, the two message
// boxes, the two logs, the new-mail alert, the address helpers, the
// registry helpers, the stored-password scramble and its key, the
// pass-phrase line cipher, unique file names, the token walker and the
// hidden yield window.
//
// Positions (SafeCopy, CharPosFrom, NextToken) count from 1, as the
// program's own callers do. Texts are byte strings; case rules are ASCII.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Program folders and fixed file paths; each folder ends with "/". Names
// are looked up without regard to letter case, so "Documents" and
// "documents" are the one DocDir.
extern std::string AppDir;
extern std::string DataDir;    // AppDir + "DataBase/"
extern std::string DocDir;     // AppDir + "Documents/"
extern std::string TempDir;    // AppDir + "Temp/"
extern std::string FileReqDir; // AppDir + "FileReq/"
extern std::string AttachDir;  // AppDir + "Attachments/"
extern std::string JunkFile;   // AppDir + "junkmail.txt", set by the main window

// False while the main window is minimised: message boxes show nothing then.
extern bool WindowShown;
// The new-mail sound file ("WaveFile" setting); empty: the question beep.
extern std::string NewMailSound;
// The network user name ("[No user name]" when the system cannot tell).
extern std::string NetUserName;
// The key of the stored-password scramble: three characters, one per
// installation (see LoadPasswordKey).
extern std::string PasswordKey;

// Folders. InitAppDir sets AppDir (the program folder, created when
// missing); each other routine sets AppDir again, then its folder(s), and
// creates each missing folder for the group that shares the program folder
// (0770). A folder that cannot be created raises EInOutError.
void InitAppDir();
void InitDataDir();
void InitDocDirs(); // "Documents" first, then "Temp"
void InitFileReqDir();
void InitAttachDir();

// Message boxes: nothing is shown while WindowShown is false. Otherwise a
// task-modal box with one OK button and the first 127 characters of Text,
// captioned "Tarrow Error" (stop icon) or "Tarrow Message" (information).
void ShowErrorBox(std::string_view Text);
void ShowInfoBox(std::string_view Text);
// The error box with the whole of Text, for a message that names several
// things one a line (the addresses a send left out).
void ShowErrorText(std::string_view Text);

// Logs in DocDir: "SendMail.log" and "Killed Mail.log". A line is the local
// date and time, ": " and Text, ending in CR LF. Control characters of Text
// other than TAB are written as "?", so a server reply cannot forge or
// break log lines. LogKilledMail follows an entry in an existing file with
// a line holding one blank. A new log is created 0660. A log that cannot be
// created raises
// EInOutError; failures while appending to an existing log are ignored.
void LogSentMail(std::string_view Text);
void LogKilledMail(std::string_view Text);
// Deletes both logs; a log that is not there is no error.
void DeleteLogs();
// "Database.log" in DocDir, the same way: what the start did to repair a
// table of the mail database.
void LogDatabase(std::string_view Text);
// The log line's text as written (without the time stamp and line end).
std::string LogSafeText(std::string_view Text);

// The mail writer's Date header reads the program's clock
// (os::CurrentClock): its local time, and the zone offset as the difference
// to its UTC time. Start-up installs it; a clock a test installs reaches
// the Date header too.
void InstallMailClock();

// New mail: lights the tray icon while the window is minimised, then plays
// NewMailSound (asynchronously) or sounds the question beep.
void NotifyNewMail();
// What lights the tray icon; the main window installs it (the helpers do
// not know the window). Empty: no tray.
extern std::function<void()> LightTrayIcon;

// Address strings; none changes its argument.
std::string ExtractAddress(std::string_view Text);
std::string ExtractUser(std::string_view Text);
std::string ExtractDomain(std::string_view Text);
std::string ExtractName(std::string_view Text);
std::string StripChars(std::string_view Text, std::string_view Chars);

// Registry values under "\Software\Fenwhistle\Tarrow\" + Section, stored as
// text ("1"/"0", decimal integers). Reads never fail: a missing value or
// text that is no number gives Default; integers are decimal, or
// hexadecimal after "0x" (either case). Writes that cannot be stored are
// dropped silently.
inline constexpr const char *RegistryRoot = "\\Software\\Fenwhistle\\Tarrow\\";
void RegWriteBool(std::string_view Section, std::string_view Ident, bool Value);
void RegWriteInt(std::string_view Section, std::string_view Ident, int Value);
bool RegReadBool(std::string_view Section, std::string_view Ident, bool Default);
int RegReadInt(std::string_view Section, std::string_view Ident, int Default);
// Writes "Top", "Left", "Width" and "Height" of Section.
void SaveFormPos(int Top, int Left, int Width, int Height, std::string_view Section);
// Integer text as the registry and settings files hold it; false when it is
// no number.
bool ParseIntText(std::string_view Text, int &Value);

// Stored passwords.
std::string TrimBlanks(std::string_view Text); // the blank character only
// Enciphers or, called again, deciphers Source (at most 128 characters).
std::string ScrambleStr(std::string_view Source, std::string_view Key);
// Reads the installation's password key from AppDir + "password.key", or
// creates it (0640: the group may read it; three random characters) when
// the file does not exist, and sets PasswordKey. The characters lie in
// 0x80..0x9F, so no printable ASCII character scrambles to a blank or a
// control byte. A key file that exists but cannot be read or does not hold
// exactly three such characters raises EInOutError (it is never replaced:
// stored passwords depend on it).
void LoadPasswordKey();
std::string PasswordKeyFile();
bool IsValidPasswordKey(std::string_view Key);

// Pass-phrase cipher of one line; the same call deciphers. PassPhrase must
// not be empty.
std::string CryptLine(std::string_view Line, std::string_view PassPhrase);

// 8 upper-case hexadecimal digits from the clock, followed by Suffix.
std::string MakeUniqueId(std::string_view Suffix);
std::string IntToHex8(std::uint32_t Value);
// Creates a new, empty file named MakeUniqueId(Suffix) in Folder, never
// replacing an existing file (another name is tried instead), with mode
// 0660, and returns its full path. Raises EInOutError when no file can be
// created.
std::string CreateUniqueFile(std::string_view Folder, std::string_view Suffix);

// Token walker: start with Position 1, stop after the call that leaves
// Position at 0.
void NextToken(std::string_view Text, char Delimiter, int &Position, std::string &Token);
std::string SafeCopy(std::string_view Text, int Index, int Count);
int CharPosFrom(std::string_view Text, char Ch, int Start);

// The network user name; empty when the system cannot tell it.
std::string GetNetUserName();

// The hidden yield window: ProcessYieldMessages delivers the events queued
// for it and returns false when the application has been asked to quit.
void InitYieldWindow();
bool ProcessYieldMessages();
void DestroyYieldWindow();
