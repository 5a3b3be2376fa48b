// The program's settings: see settings.h.
#include "app/settings.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "app/helpers.h"
#include "platform/os/filebytes.h"
#include "platform/os/paths.h"
#include "platform/os/registry.h"

// Zero, false and empty are the state before the first read, not the defaults. Those sit in the
// reading functions: QuoteMsg starts false here but reads as true when its key is absent.
std::string IniFileName;
bool AutoCheck = false;
std::string MainAccount;
std::int32_t TimerInterval = 0;
std::string DefaultFolder;
bool QuoteMsg = false;
bool CheckOnLaunch = false;
std::int32_t ConnectType = 0;
bool IsDialup = false;
bool QuickConnect = false;
bool WorkOffLine = false;
std::string RasEntry;
std::string AltDialup;
bool PackData = false;
std::int32_t PackFreq = 0;
bool EmptyTrash = false;
std::int32_t TrashFreq = 0;
std::string GlobalKillFile;
std::int32_t MaxMessageKb = 0;
bool UseKillList = false;
bool CheckNist = false;
bool KillX = false;

namespace {

const char *const S = kSettingsSection;

bool FileExists(const std::string &path) { return os::PathExists(path); }

// Goes by the program folder and not by IniFileName, so a settings file chosen through the profile
// does not redirect what is read or written through it.
os::IniFile FileInAppDir(const char *name) { return os::IniFile(os::ResolvePath(AppDir + name)); }

} // namespace

// Changes memory only; no file or registry value is touched. A setting added above needs its line
// here too, or it keeps its value across a reset.
void ResetSettings()
{
    IniFileName.clear();
    AutoCheck = false;
    MainAccount.clear();
    TimerInterval = 0;
    DefaultFolder.clear();
    QuoteMsg = false;
    CheckOnLaunch = false;
    ConnectType = 0;
    IsDialup = false;
    QuickConnect = false;
    WorkOffLine = false;
    RasEntry.clear();
    AltDialup.clear();
    NewMailSound.clear();
    PackData = false;
    PackFreq = 0;
    EmptyTrash = false;
    TrashFreq = 0;
    GlobalKillFile.clear();
    MaxMessageKb = 0;
    UseKillList = false;
    CheckNist = false;
    KillX = false;
    NetUserName.clear();
}

void ChooseIniFile()
{
    // Set before any test, so each way out of the function leaves a path behind.
    IniFileName = AppDir + kDefaultIniFile;
    std::string profile = AppDir + kProfileFile;
    if (!FileExists(profile))
        return;
    os::IniFile ini(os::ResolvePath(profile));
    std::string useIniFile = ini.ReadString(S, "UseIniFile", kDefaultIniFile);
    // Taken as written: a relative path is relative to the current folder.
    std::string notFileCondition = ini.ReadString(S, "NotFileCondition", "Error");
    // The switch needs both: the condition file absent and the named settings file present in the
    // program folder. Without a NotFileCondition key the name tested is "Error", so a file called
    // that in the current folder keeps the default settings file.
    if (!FileExists(notFileCondition) && FileExists(AppDir + useIniFile))
        IniFileName = AppDir + useIniFile;
}

MainLayout ReadMainLayout(const MainLayout &current)
{
    MainLayout m;
    m.Top = RegReadInt("Main", "Top", current.Top);
    m.Left = RegReadInt("Main", "Left", current.Left);
    m.Width = RegReadInt("Main", "Width", current.Width);
    m.Height = RegReadInt("Main", "Height", current.Height);
    // The splitters and columns fall back to fixed numbers; only the four bounds take their
    // defaults from current.
    m.BarPos = RegReadInt("Grid", "BarPos", 200);
    m.BarPos2 = RegReadInt("Grid", "BarPos2", 100);
    static const int colDefault[5] = {40, 60, 60, 100, 100};
    for (int i = 0; i < 5; ++i)
        m.Col[i] = RegReadInt("Grid", "Col" + std::to_string(i), colDefault[i]);
    return m;
}

bool ReadRegistryFlags()
{
    // Has to be read before the false below overwrites it. A missing value counts as a normal
    // exit, so a first run reports true, while a second call in the same run would report false.
    bool safeExit = RegReadBool(S, "SafeExit", true);
    // On disk before anything else happens: a crash from here on is seen
    // at the next start.
    RegWriteBool(S, "SafeExit", false);
    os::SyncParentFolder(os::RegistryStore::ForUser().File());
    KillX = RegReadBool(S, "KillX", false);
    CheckNist = RegReadBool(S, "CheckNist", false);
    UseKillList = RegReadBool(S, "KillList", true);
    return safeExit;
}

void ReadNetUserName()
{
    NetUserName = GetNetUserName();
    if (NetUserName.empty())
        NetUserName = kNoUserName;
}

// IniFileName must be set before this call, because SettingsFile opens whatever path it holds.
void ReadIniSettings(os::DialUp &ras)
{
    os::IniFile ini = SettingsFile();
    AutoCheck = ini.ReadBool(S, "AutoCheck", false);
    MainAccount = ini.ReadString(S, "MainAccount", "");
    TimerInterval = ini.ReadInteger(S, "Timer", 0);
    DefaultFolder = ini.ReadString(S, "DefaultFolder", "In Box");
    QuoteMsg = ini.ReadBool(S, "QuoteMsg", true);
    CheckOnLaunch = ini.ReadBool(S, "CheckOnLaunch", false);

    // The default depends on the phone book: 2 when it has an entry, 1 when it is empty. If
    // listing the entries throws, the stored ConnectType is not consulted and 1 applies.
    try {
        bool any = !ras.PhoneBookEntries().empty();
        ConnectType = ini.ReadInteger(S, "ConnectType", any ? 2 : 1);
    } catch (const os::EDialUpError &) {
        ConnectType = 1;
    }
    // IsDialup is derived from the type here, not read from its key. With ConnectType=1, a stored
    // QuickConnect of true still ends up false in memory.
    if (ConnectType > 1) {
        IsDialup = true;
        QuickConnect = ini.ReadBool(S, "QuickConnect", false);
        WorkOffLine = ini.ReadBool(S, "WorkOffLine", false);
    } else {
        QuickConnect = false;
        IsDialup = false;
        WorkOffLine = false; // not read for this connection type
    }

    RasEntry = ini.ReadString(S, "Dialup", "");
    AltDialup = ini.ReadString(S, "AltDialup", "");
    // An empty name takes the first phone book entry, and a stored name is passed on without being
    // compared with the list. With no entries, or when either call throws EDialUpError, RasEntry
    // ends up empty whatever the file says; AltDialup stays as read.
    try {
        auto entries = ras.PhoneBookEntries();
        if (RasEntry.empty() && !entries.empty())
            RasEntry = entries.front();
        if (!entries.empty())
            ras.SetService(RasEntry);
        else
            RasEntry.clear();
    } catch (const os::EDialUpError &) {
        RasEntry.clear();
    }

    NewMailSound = ini.ReadString(S, "WaveFile", "");
    PackData = ini.ReadBool(S, "PackData", false);
    PackFreq = ini.ReadInteger(S, "PackFreq", 0);
    EmptyTrash = ini.ReadBool(S, "EmptyTrash", false);
    TrashFreq = ini.ReadInteger(S, "TrashFreq", 0);
    GlobalKillFile = ini.ReadString(S, "GlobalKillFile", "");
    MaxMessageKb = ini.ReadInteger(S, "MaxMessageKB", kDefaultMaxMessageKb);
}

std::int64_t LargestMessageBytes()
{
    // Widened to 64 bits before multiplying, since 2097152 kilobytes already exceeds a 32-bit
    // result. A value of 0 gives 262144 * 1024 = 268435456.
    return std::int64_t(MaxMessageKb > 0 ? MaxMessageKb : kDefaultMaxMessageKb) * 1024;
}

std::optional<std::string> ReadNistServer()
{
    std::string nist = AppDir + kNistFile;
    if (!FileExists(nist))
        return std::nullopt;
    return os::IniFile(os::ResolvePath(nist))
        .ReadString("Nist Locations", "Default", kBuiltInDaytimeServer);
}

// The file choice must precede ReadIniSettings, which opens the chosen file. The registry flags
// come before the dial-up queries, so a crash in those is already covered by the stored SafeExit
// of false.
StartSettings ReadSettingsAtStart(const MainLayout &currentBounds, os::DialUp &ras)
{
    StartSettings st;
    ChooseIniFile();
    st.Layout = ReadMainLayout(currentBounds);
    st.SafeExit = ReadRegistryFlags();
    ReadNetUserName();
    ReadIniSettings(ras);
    st.DaytimeServer = ReadNistServer();
    return st;
}

os::IniFile SettingsFile() { return os::IniFile(os::ResolvePath(IniFileName)); }

namespace {

// A [Settings] key written and its variable given the same value.
void Keep(os::IniFile &ini, const char *key, bool &variable, bool value)
{
    // The type of the variable picks the overload, as a reference to bool, integer or string binds
    // to its own type alone.
    ini.WriteBool(S, key, value);
    variable = value;
}

void Keep(os::IniFile &ini, const char *key, std::int32_t &variable, std::int32_t value)
{
    ini.WriteInteger(S, key, value);
    variable = value;
}

void Keep(os::IniFile &ini, const char *key, std::string &variable, const std::string &value)
{
    ini.WriteString(S, key, value);
    variable = value;
}

} // namespace

void WritePreferences(const PreferenceValues &v)
{
    os::IniFile ini = SettingsFile();
    Keep(ini, "ConnectType", ConnectType, v.ConnectType);
    IsDialup = v.ConnectType > 1;
    Keep(ini, "AutoCheck", AutoCheck, v.AutoCheck);
    // Minutes become milliseconds, the unit ReadIniSettings takes back unconverted: 5 is stored as
    // 300000. The product is 32-bit, so values up to 35791 fit.
    Keep(ini, "Timer", TimerInterval, v.CheckFreqMinutes == 0 ? 0 : v.CheckFreqMinutes * 60000);
    ini.WriteBool(S, "IsDialup", IsDialup);
    Keep(ini, "CheckOnLaunch", CheckOnLaunch, v.CheckOnLaunch);
    Keep(ini, "QuickConnect", QuickConnect, v.QuickConnect);
    // For type 0 these three keys and their variables keep their earlier values, so the dial-up
    // names survive a switch to a direct connection and back.
    if (v.ConnectType > 0) {
        Keep(ini, "Dialup", RasEntry, v.Dialup);
        Keep(ini, "AltDialup", AltDialup, v.AltDialup);
        Keep(ini, "WorkOffLine", WorkOffLine, v.WorkOffLine);
    }
    Keep(ini, "WaveFile", NewMailSound, v.WaveFile);
    Keep(ini, "PackData", PackData, v.PackData);
    Keep(ini, "EmptyTrash", EmptyTrash, v.EmptyTrash);
    Keep(ini, "QuoteMsg", QuoteMsg, v.QuoteMsg);
    Keep(ini, "PackFreq", PackFreq, v.PackFreq);
    Keep(ini, "TrashFreq", TrashFreq, v.TrashFreq);
}

// This flag and the two below go to the registry, so they do not depend on which settings file is
// in use.
void WriteUseKillList(bool on)
{
    UseKillList = on;
    RegWriteBool(S, "KillList", on);
}

void WriteKillX(bool on)
{
    KillX = on;
    RegWriteBool(S, "KillX", on);
}

void WriteCheckNist(bool on)
{
    CheckNist = on;
    RegWriteBool(S, "CheckNist", on);
}

std::string ReadMainAccount()
{
    // Reads the file again and refreshes the variable, instead of returning what was loaded at
    // start.
    MainAccount = SettingsFile().ReadString(S, "MainAccount", "");
    return MainAccount;
}

void WriteMainAccount(const std::string &name)
{
    SettingsFile().WriteString(S, "MainAccount", name);
    MainAccount = name;
}

void WriteClosingState(const MainLayout &layout)
{
    SaveFormPos(layout.Top, layout.Left, layout.Width, layout.Height, "Main");
    // Answers the false stored by ReadRegistryFlags; a run that ends without reaching this line
    // makes the next start report an unsafe exit.
    RegWriteBool(S, "SafeExit", true);
    RegWriteBool(S, "KillX", KillX);
    RegWriteInt("Grid", "BarPos", layout.BarPos);
    RegWriteInt("Grid", "BarPos2", layout.BarPos2);
    // Key names and the count of five must match ReadMainLayout, or widths are lost at the next
    // start.
    for (int i = 0; i < 5; ++i)
        RegWriteInt("Grid", "Col" + std::to_string(i), layout.Col[i]);
}

namespace {

double ReadDateTimeKey(const char *key, double now)
{
    double v;
    // A missing key reads as "0" and so gives 0, not now; text such as "abc" gives now. The
    // variable v is used only after a successful conversion has set it.
    return TextToDateTimeNumber(SettingsFile().ReadString(S, key, "0"), v) ? v : now;
}

} // namespace

double ReadLastTrash(double now) { return ReadDateTimeKey("LastTrash", now); }
void WriteLastTrash(double when)
{
    SettingsFile().WriteString(S, "LastTrash", DateTimeNumberToText(when));
}
double ReadLastPack(double now) { return ReadDateTimeKey("LastPack", now); }
void WriteLastPack(double when)
{
    SettingsFile().WriteString(S, "LastPack", DateTimeNumberToText(when));
}

std::int32_t ReadLastNist() { return SettingsFile().ReadInteger(S, "LastNist", 0); }
void WriteLastNist(std::int32_t day) { SettingsFile().WriteInteger(S, "LastNist", day); }

std::string ReadRelNotesURL()
{
    return SettingsFile().ReadString(S, "RelNotesURL", kDefaultRelNotesURL);
}
std::string ReadJunkFileURL()
{
    return SettingsFile().ReadString(S, "JunkFileURL", kDefaultJunkFileURL);
}

std::string ReadAttachEncoding()
{
    return FileInAppDir(kDefaultIniFile).ReadString("Encoding", "Attachments", "Mime");
}

void WriteAttachEncoding(const std::string &encoding)
{
    FileInAppDir(kDefaultIniFile).WriteString("Encoding", "Attachments", encoding);
}

std::string DateTimeNumberToText(double value)
{
    // Locale-free: the decimal separator is always a point.
    char buf[64];
    // Fifteen digits hide binary rounding: 0.1 + 0.2 is written as 0.3. The longest such text is
    // far shorter than the buffer, so the error code is not tested.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    std::string out(buf, r.ptr);
    // Large or tiny values get an exponent, and 1e+20 becomes 1E+20; from_chars reads either
    // letter.
    for (char &c : out)
        if (c == 'e')
            c = 'E';
    return out;
}

bool TextToDateTimeNumber(const std::string &text, double &value)
{
    std::string_view t = text;
    // from_chars skips no blanks and accepts no plus sign, so both are removed first.
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // The whole text must be one finite number: "12,5" stops at the comma and is refused, as are a
    // trailing blank, "inf" and an overflowing "1E999". On refusal value is left untouched.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}
