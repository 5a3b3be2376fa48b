// The preferences dialog's rules that need no window: what its controls
// show when it opens (read from the settings file, the registry and the
// dial-up phone book), how the connection type and the quick-connect box
// change the others, and what is written when it closes. The dialog copies
// a PrefsState into its controls and back.
#pragma once

#include "app/settings.h"
#include "platform/os/dialup.h"
#include "platform/xbase/xbcursor.h"

#include <string>
#include <vector>

namespace prefs {

struct PrefsState {
    // "Connecting"
    std::vector<std::string> ConnectTypes;
    int ConnectTypeIndex = 0;
    std::vector<std::string> Entries; // the phone book
    std::vector<std::string> ServiceItems, AltServiceItems;
    std::string ServiceText, AltServiceText;
    bool ServiceEnabled = false, AltServiceEnabled = false;
    bool QuickConnectEnabled = false, QuickConnect = false;
    bool OffLineEnabled = false, OffLine = false;
    bool CheckMail = false;
    int CheckFreq = 0; // minutes
    bool CheckLaunch = false;
    // "Additional Settings"
    std::string WAVFile;
    bool QuoteMsg = true, PackData = false, EmptyTrash = false;
    int PackFreq = 0, TrashFreq = 0;
    bool Nist = false, UseKillList = true, KillX = false, KillXEnabled = true;
};

// The state on showing. Sets ConnectType, IsDialup, RasEntry, AltDialup,
// AutoCheck and TimerInterval as it reads them, and stores the three
// registry flags with the values read. A connection type outside the list
// is taken as its last entry; a phone book that cannot be read has no
// entries.
PrefsState ReadForShow(os::DialUp &ras);

// The connection type chosen in the box.
void ChangeConnectType(PrefsState &s, int index);
// The quick-connect box clicked.
void ClickQuickConnect(PrefsState &s, bool checked);
// The registry options, stored the moment their box is clicked.
void ClickUseKillList(PrefsState &s, bool checked);
void ClickKillX(PrefsState &s, bool checked);
void ClickNist(PrefsState &s, bool checked);

// What closing writes, and the writing itself (settings file and
// variables). Quick connect with a connection type above 0 checks off-line.
PreferenceValues ValuesForClose(PrefsState &s);
void WriteOnClose(PrefsState &s);

// ---- colour rules (colorflt.dbf)
inline constexpr int kMaxColorRules = 20;
inline constexpr const char *kTooManyRules = "A maximum of 20 color filters are allowed.";
inline constexpr const char *kRuleFields[] = {"Subject", "Name"};
inline constexpr const char *kColorNames[] = {"Green", "Olive", "Navy",    "Purple",
                                              "Teal",  "Gray",  "Silver",  "Red",
                                              "Lime",  "Blue",  "Fuchsia", "Aqua"};
// True when another rule may be added (fewer than 20 rules in the table).
bool CanAddColorRule(xb::Cursor &colors);

} // namespace prefs
