/*
 * Holds the rules behind the preferences dialog without touching its controls. ReadForShow fills a
 * PrefsState from the settings file, the registry and the phone book; the Change and Click
 * functions adjust it as the user acts; ValuesForClose turns it into what is written. Along the
 * way shared variables, ConnectType and IsDialup among them, are changed at once, so a newly
 * chosen connection type is in force before the dialog closes.
 */
#include "forms/prefslogic.h"
#include "app/helpers.h"

namespace prefs {

namespace {

const char *const S = kSettingsSection;

// An index out of range goes to the last item, not the nearest: with three items -1 gives 2, and
// so does 5.
int Clamp(int index, const std::vector<std::string> &items)
{
    const int last = int(items.size()) - 1;
    return index < 0 || index > last ? last : index;
}

// Switching on rereads the stored QuickConnect; switching off leaves the value in s as it is.
void DialupControls(PrefsState &s, bool on, const os::IniFile &ini)
{
    s.QuickConnectEnabled = on;
    s.ServiceEnabled = on;
    if (on)
        s.QuickConnect = ini.ReadBool(S, "QuickConnect", false);
}

} // namespace

PrefsState ReadForShow(os::DialUp &ras)
{
    PrefsState s;
    os::IniFile ini = SettingsFile();

    // The connection types and the phone book.
    s.ConnectTypes = {kConnectTypeNames[0], kConnectTypeNames[1]};
    try {
        s.Entries = ras.PhoneBookEntries();
    } catch (const os::EDialUpError &) {
        // A phone book that cannot be read counts as empty, so the third connection type is not
        // offered.
        s.Entries.clear();
    }
    const bool two = s.Entries.size() >= 2;
    s.AltServiceEnabled = two;
    if (!s.Entries.empty()) {
        s.ConnectTypes.push_back(kConnectTypeNames[2]);
        s.ServiceItems = s.Entries;
        if (two)
            s.AltServiceItems = s.Entries;
        DialupControls(s, ConnectType > 1, ini);
    } else {
        s.QuickConnect = false;
        s.QuickConnectEnabled = false;
        s.ServiceEnabled = false;
    }

    // The box shows the type in use; the variable takes the stored one.
    s.ConnectTypeIndex = Clamp(ConnectType, s.ConnectTypes);
    // With nothing stored the last type is taken: 1 without phone book entries, 2 with them.
    ConnectType =
        Clamp(ini.ReadInteger(S, "ConnectType", int(s.ConnectTypes.size()) - 1), s.ConnectTypes);
    IsDialup = ConnectType > 1;

    // The dial-up entries, the first of the phone book by default.
    RasEntry = ini.ReadString(S, "Dialup", "");
    AltDialup = ini.ReadString(S, "AltDialup", "");
    if (RasEntry.empty() && !s.Entries.empty())
        RasEntry = s.Entries.front();
    if (!s.Entries.empty()) {
        s.ServiceText = RasEntry;
        s.AltServiceText = AltDialup;
    }

    // Working off line needs a connection type that can be off line.
    if (ConnectType == 0) {
        s.OffLine = false;
        s.OffLineEnabled = false;
    } else {
        s.OffLineEnabled = true;
        s.OffLine = ini.ReadBool(S, "WorkOffLine", false);
    }

    // Checking, sounds, quoting and maintenance.
    AutoCheck = ini.ReadBool(S, "AutoCheck", false);
    s.CheckMail = AutoCheck;
    TimerInterval = ini.ReadInteger(S, "Timer", 0);
    // The setting is in milliseconds and the box in minutes; the division drops the rest, so 90000
    // shows as 1.
    s.CheckFreq = TimerInterval == 0 ? 0 : TimerInterval / 60000;
    s.WAVFile = ini.ReadString(S, "WaveFile", "");
    s.QuoteMsg = ini.ReadBool(S, "QuoteMsg", true);
    s.PackData = ini.ReadBool(S, "PackData", false);
    s.PackFreq = ini.ReadInteger(S, "PackFreq", 0);
    s.EmptyTrash = ini.ReadBool(S, "EmptyTrash", false);
    s.TrashFreq = ini.ReadInteger(S, "TrashFreq", 0);
    s.CheckLaunch = ini.ReadBool(S, "CheckOnLaunch", false);

    // Setting the boxes stores what they show, as a click would.
    ClickNist(s, RegReadBool(S, "CheckNist", false));
    ClickUseKillList(s, RegReadBool(S, "KillList", true));
    ClickKillX(s, RegReadBool(S, "KillX", false));
    return s;
}

void ChangeConnectType(PrefsState &s, int index)
{
    s.ConnectTypeIndex = Clamp(index, s.ConnectTypes);
    ConnectType = s.ConnectTypeIndex;
    IsDialup = ConnectType > 1;
    s.OffLine = false;
    // Type 2 is in the list only when the phone book has an entry. One entry enables the preferred
    // box, two also the alternate.
    if (ConnectType == 2) {
        DialupControls(s, true, SettingsFile());
        s.ServiceText = RasEntry;
        s.OffLineEnabled = true;
        s.AltServiceEnabled = s.Entries.size() >= 2;
    } else {
        s.OffLineEnabled = false;
        s.QuickConnectEnabled = false;
        s.ServiceEnabled = false;
        s.AltServiceEnabled = false;
    }
}

void ClickQuickConnect(PrefsState &s, bool checked)
{
    s.QuickConnect = checked;
    // Unticking leaves OffLine as it was, and type 0 does not get it.
    if (checked && ConnectType > 0)
        s.OffLine = true;
}

void ClickUseKillList(PrefsState &s, bool checked)
{
    s.UseKillList = checked;
    s.KillXEnabled = checked;
    WriteUseKillList(checked);
}

void ClickKillX(PrefsState &s, bool checked)
{
    s.KillX = checked;
    WriteKillX(checked);
}

void ClickNist(PrefsState &s, bool checked)
{
    s.Nist = checked;
    WriteCheckNist(checked);
}

PreferenceValues ValuesForClose(PrefsState &s)
{
    // Applies ClickQuickConnect's rule once more, in case the user unticked the off-line box
    // afterwards; s itself is changed too.
    if (s.QuickConnect && s.ConnectTypeIndex > 0)
        s.OffLine = true;
    // The clock and kill-list options are absent, having been written at each click.
    PreferenceValues v;
    v.ConnectType = s.ConnectTypeIndex;
    v.AutoCheck = s.CheckMail;
    v.CheckFreqMinutes = s.CheckFreq;
    v.CheckOnLaunch = s.CheckLaunch;
    v.QuickConnect = s.QuickConnect;
    v.Dialup = s.ServiceText;
    v.AltDialup = s.AltServiceText;
    v.WorkOffLine = s.OffLine;
    v.WaveFile = s.WAVFile;
    v.PackData = s.PackData;
    v.EmptyTrash = s.EmptyTrash;
    v.QuoteMsg = s.QuoteMsg;
    v.PackFreq = s.PackFreq;
    v.TrashFreq = s.TrashFreq;
    return v;
}

void WriteOnClose(PrefsState &s) { WritePreferences(ValuesForClose(s)); }

// Strictly below the limit, so the last free place can still be filled.
bool CanAddColorRule(xb::Cursor &colors) { return colors.Count() < std::uint32_t(kMaxColorRules); }

} // namespace prefs
