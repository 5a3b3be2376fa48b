/*
 * Gives the rest of the mail program its folder paths, logs, registry values, password key and
 * small text routines, mostly as free functions over a few global strings. AppDir comes first: the
 * other folder paths, the logs and the key file are built by appending to it, directly or through
 * DocDir, so the folder set-up has to run before a log line is written. Text helpers are layered,
 * with the user, domain and name routines resting on ExtractAddress, and the token walker on
 * CharPosFrom. Failures to create folders, logs, keys or unique files surface as EInOutError,
 * while registry reads fall back to the caller's default.
 */
#include "app/helpers.h"
#include "mail/msutils.h"
#include "mail/mswriter.h"
#include "platform/os/clock.h"
#include "platform/os/datetime.h"
#include "platform/os/oserror.h"
#include "platform/os/paths.h"
#include "platform/os/registry.h"
#include "platform/os/username.h"
#include "platform/text/utf8.h"
#include "platform/ui/dialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// These paths stay empty until the matching Init routine has run, and names are appended to them
// without a separator, so each must keep its trailing slash.
std::string AppDir;
std::string DataDir;
std::string DocDir;
std::string TempDir;
std::string FileReqDir;
std::string AttachDir;
std::string JunkFile;
bool WindowShown = true;
std::string NewMailSound;
std::string NetUserName;
std::string PasswordKey;

namespace {

// Needs AppDir set and ending in a slash. The path is resolved before the folder is created, so a
// folder already there under another letter case is used instead of a second one being made beside
// it.
std::string InitFolder(std::string_view name)
{
    std::string dir = os::ResolvePath(AppDir + std::string(name) + "/");
    os::CreateDirIfMissing(dir, os::kSharedFolderMode);
    return os::WithSlash(dir);
}

} // namespace

// ---------------------------------------------------------------- folders

void InitAppDir()
{
    AppDir = os::ProgramFolder();
    os::CreateDirTree(AppDir, os::kSharedFolderMode);
    // The slash goes on last because InitFolder, the logs and the key file append names straight
    // to AppDir.
    AppDir = os::WithSlash(os::ResolvePath(AppDir));
}

void InitDataDir()
{
    InitAppDir();
    DataDir = InitFolder("DataBase");
}

void InitDocDirs()
{
    InitAppDir();
    DocDir = InitFolder("Documents");
    TempDir = InitFolder("Temp");
}

void InitFileReqDir()
{
    InitAppDir();
    FileReqDir = InitFolder("FileReq");
}

void InitAttachDir()
{
    InitAppDir();
    AttachDir = InitFolder("Attachments");
}

// ---------------------------------------------------------- message boxes

namespace {

// Common path of the three box routines. Text is cut to max, 127 unless the caller says otherwise;
// ShowErrorText passes the text's own length so that nothing is lost.
void ShowBox(std::string_view text, const char *caption, ui::MsgIcon icon,
             std::size_t max = 127)
{
    if (!WindowShown)
        return;
    ui::Dialogs().MessageBox(txt::CutText(text, max), caption, icon, ui::MsgButtons::Ok);
}

} // namespace

void ShowErrorBox(std::string_view Text) { ShowBox(Text, "Tarrow Error", ui::MsgIcon::Error); }

void ShowErrorText(std::string_view Text)
{
    ShowBox(Text, "Tarrow Error", ui::MsgIcon::Error, Text.size());
}

void ShowInfoBox(std::string_view Text)
{
    ShowBox(Text, "Tarrow Message", ui::MsgIcon::Information);
}

// ------------------------------------------------------------------- logs

std::string LogSafeText(std::string_view Text)
{
    std::string out(Text);
    for (char &c : out) {
        // The unsigned copy matters: where char is signed, bytes from 0x80 up would be negative,
        // count as below 32 and turn every UTF-8 letter into question marks.
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 32 && u != '\t') || u == 127)
            c = '?';
    }
    return out;
}

namespace {

// Shared by all the logs; name is relative to DocDir, which must be set by then. Only a failure to
// open or create the file raises.
void AppendLog(const std::string &name, std::string_view text, bool blankAfter)
{
    std::string path = os::ResolvePath(DocDir + name);
    std::string line =
        os::DateTimeText(os::CurrentClock().Now()) + ": " + LogSafeText(text) + "\r\n";
    bool created = false;
    const int fd = os::OpenForAppend(path, &created, os::kSharedFileMode);
    if (fd < 0)
        throw os::EInOutError("Cannot create " + path + ": " + std::strerror(errno));
    // The blank line joins the same buffer as the entry, so both go out together; the first entry
    // of a new file gets none.
    if (!created && blankAfter)
        line += " \r\n";
    // One write, so two programs logging at once never interleave a line.
    std::size_t done = 0;
    // A short write continues from done, and an interrupted one is retried. Stopping on zero as
    // well as on an error keeps the loop from spinning for ever.
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // a failing append to an existing log is not reported
        done += std::size_t(n);
    }
    close(fd);
}

} // namespace

void LogSentMail(std::string_view Text) { AppendLog("SendMail.log", Text, false); }

void LogKilledMail(std::string_view Text) { AppendLog("Killed Mail.log", Text, true); }

void DeleteLogs()
{
    // The result of remove is ignored, which is what lets a missing log pass.
    for (const char *log : {"SendMail.log", "Killed Mail.log"})
        std::remove(os::ResolvePath(DocDir + log).c_str());
}

void LogDatabase(std::string_view Text) { AppendLog("Database.log", Text, false); }

// ---------------------------------------------------------- new-mail alert

void InstallMailClock()
{
    ms::SetClockSource([] {
        const os::Clock &clock = os::CurrentClock();
        ms::TmsMailTime t;
        t.DateTime = clock.Now();
        // Times are counted in days, so the difference times 1440 is minutes: two hours ahead of
        // UTC is 2/24 * 1440 = 120. Rounding is needed because the fraction is inexact and the
        // clock is read twice; plain truncation could give 119.
        t.UtcOffsetMinutes = static_cast<int>(std::llround((t.DateTime - clock.NowUtc()) * 1440.0));
        return t;
    });
}

std::function<void()> LightTrayIcon;

void NotifyNewMail()
{
    // Only the tray light depends on the window being minimised; the sound is played either way.
    if (!WindowShown && LightTrayIcon)
        LightTrayIcon();
    if (NewMailSound.empty())
        ui::Dialogs().Beep(ui::BeepKind::Question);
    else
        ui::Dialogs().PlaySoundFile(NewMailSound);
}

// -------------------------------------------------------- address strings

namespace {

bool IsAddressDelimiter(char c)
{
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '(' || c == ')';
}

} // namespace

std::string ExtractAddress(std::string_view Text)
{
    const std::size_t n = Text.size();
    std::size_t at = Text.find('@');
    std::size_t start = 0, end = n;
    if (at != std::string_view::npos) {
        // Testing before decrementing lets the unsigned index reach 0 and stop without wrapping
        // round.
        for (std::size_t i = at; i-- > 0;)
            if (IsAddressDelimiter(Text[i])) {
                start = i + 1;
                break;
            }
    }
    std::size_t from = at == std::string_view::npos ? 0 : at + 1;
    for (std::size_t i = from; i < n; ++i)
        if (IsAddressDelimiter(Text[i])) {
            end = i;
            break;
        }
    return std::string(Text.substr(start, end - start));
}

// Text without an "@" has no user part and gives an empty string, whereas ExtractDomain then
// returns the whole extracted text.
std::string ExtractUser(std::string_view Text)
{
    std::string a = ExtractAddress(Text);
    std::size_t at = a.find('@');
    return at == std::string::npos ? std::string() : a.substr(0, at);
}

// The result is limited to 99 by CutText, so a very long domain comes back shortened.
std::string ExtractDomain(std::string_view Text)
{
    std::string a = ExtractAddress(Text);
    std::size_t at = a.find('@');
    return txt::CutText(
        at == std::string::npos ? std::string_view(a) : std::string_view(a).substr(at + 1), 99);
}

std::string ExtractName(std::string_view Text)
{
    std::string s(Text);
    std::string a = ExtractAddress(Text);
    if (!a.empty())
        if (std::size_t p = s.find(a); p != std::string::npos)
            s.erase(p, a.size());
    return txt::Trim(StripChars(s, "\"<>()"));
}

std::string StripChars(std::string_view Text, std::string_view Chars)
{
    std::string out;
    out.reserve(Text.size());
    for (char c : Text)
        if (Chars.find(c) == std::string_view::npos)
            out += c;
    return out;
}

// --------------------------------------------------------------- registry

namespace {

std::string RegKey(std::string_view section) { return RegistryRoot + std::string(section); }

} // namespace

// Value is written only on success, so callers may keep their own default in it. A bare "0x" is
// too short for the hexadecimal branch and fails in the decimal one at the "x".
bool ParseIntText(std::string_view Text, int &Value)
{
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        std::uint64_t v = 0;
        for (std::size_t i = 2; i < Text.size(); ++i) {
            char c = Text[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0)
                return false;
            v = v * 16 + std::uint64_t(d);
            // Checking after each digit keeps v within 32 bits, so the next multiplication by 16
            // cannot overflow the 64-bit variable however long the text is.
            if (v > 0xFFFFFFFFull)
                return false;
        }
        Value = int(std::uint32_t(v)); // 0xFFFFFFFF is -1, as a 32-bit register holds it
        return true;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '-' || Text[i] == '+'))
        negative = Text[i++] == '-';
    // Rejects empty text and a sign with no digits after it.
    if (i == Text.size())
        return false;
    std::int64_t v = 0;
    for (; i < Text.size(); ++i) {
        if (Text[i] < '0' || Text[i] > '9')
            return false;
        v = v * 10 + (Text[i] - '0');
        // The limit is one above INT_MAX so that "-2147483648" gets through; the same digits
        // without the minus are turned down by the range check below.
        if (v > std::int64_t(INT_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    Value = int(v);
    return true;
}

void RegWriteBool(std::string_view Section, std::string_view Ident, bool Value)
{
    os::RegistryStore::ForUser().Write(RegKey(Section), Ident, Value ? "1" : "0");
}

void RegWriteInt(std::string_view Section, std::string_view Ident, int Value)
{
    os::RegistryStore::ForUser().Write(RegKey(Section), Ident, std::to_string(Value));
}

int RegReadInt(std::string_view Section, std::string_view Ident, int Default)
{
    auto text = os::RegistryStore::ForUser().Read(RegKey(Section), Ident);
    int v = 0;
    return text && ParseIntText(*text, v) ? v : Default;
}

bool RegReadBool(std::string_view Section, std::string_view Ident, bool Default)
{
    auto text = os::RegistryStore::ForUser().Read(RegKey(Section), Ident);
    int v = 0;
    // Any non-zero number counts as true, so "2" reads as true just as "1" does.
    return text && ParseIntText(*text, v) ? v != 0 : Default;
}

void SaveFormPos(int Top, int Left, int Width, int Height, std::string_view Section)
{
    RegWriteInt(Section, "Top", Top);
    RegWriteInt(Section, "Left", Left);
    RegWriteInt(Section, "Width", Width);
    RegWriteInt(Section, "Height", Height);
}

// -------------------------------------------------------- stored password

std::string TrimBlanks(std::string_view Text)
{
    std::size_t b = Text.find_first_not_of(' ');
    // Text made up of blanks alone gives an empty string. Tabs and line ends are kept.
    if (b == std::string_view::npos)
        return {};
    std::size_t e = Text.find_last_not_of(' ');
    return std::string(Text.substr(b, e - b + 1));
}

// XORs the text with the key, walking the key from its last character to its first and then round
// again. With a key ending in 0x82, a leading "A" (0x41) becomes 0xC3, and a second pass turns
// 0xC3 back into 0x41. An empty key returns the text unchanged.
std::string ScrambleStr(std::string_view Source, std::string_view Key)
{
    std::string out(Source);
    if (Key.empty() || Source.empty())
        return out;
    std::size_t k = Key.size() - 1;
    for (std::size_t i = 0; i < Source.size(); ++i) {
        // A character equal to its key character would XOR to a zero byte, so it is left as it is;
        // the second pass meets the same equality and leaves it again.
        if (Source[i] != Key[k])
            out[i] =
                char(static_cast<unsigned char>(Source[i]) ^ static_cast<unsigned char>(Key[k]));
        k = k == 0 ? Key.size() - 1 : k - 1;
    }
    return out;
}

bool IsValidPasswordKey(std::string_view Key)
{
    if (Key.size() != 3)
        return false;
    // The characters are compared as unsigned because a signed char could never reach 0x80.
    for (unsigned char c : Key)
        if (c < 0x80 || c > 0x9F)
            return false;
    return true;
}

std::string PasswordKeyFile() { return os::ResolvePath(AppDir + "password.key"); }

namespace {

// Sets missing only when the file does not exist. Any other open error raises, so LoadPasswordKey
// never takes an unreadable key for a first use.
std::string ReadKeyFile(const std::string &path, bool &missing)
{
    missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return {};
        }
        throw os::EInOutError("Cannot read the password key " + path + ": " + std::strerror(errno));
    }
    // The buffer is larger than a key so that an overlong file shows: four bytes read fail the
    // length test. A failed read leaves key empty and is rejected in the same way.
    char buf[16];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    std::string key = n > 0 ? std::string(buf, std::size_t(n)) : std::string();
    if (!IsValidPasswordKey(key))
        throw os::EInOutError("The password key " + path + " is damaged.");
    return key;
}

} // namespace

void LoadPasswordKey()
{
    // The key file's path is built from AppDir, so it has to be known before PasswordKeyFile is
    // called.
    if (AppDir.empty())
        InitAppDir();
    const std::string path = PasswordKeyFile();
    bool missing = false;
    std::string key = ReadKeyFile(path, missing);
    if (!missing) {
        PasswordKey = key;
        return;
    }
    // First use: write a new key to a temporary file and link it into place,
    // which fails when another copy made the key meanwhile (then that key
    // is read).
    std::random_device rd;
    std::string fresh;
    // The remainder is 0 to 31, so each character lands in 0x80..0x9F, the range
    // IsValidPasswordKey accepts.
    for (int i = 0; i < 3; ++i)
        fresh += char(0x80 + rd() % 0x20);
    // The temporary file lies beside the final one because a hard link cannot cross file systems.
    // mkstemp fills in the X characters of tmp itself.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw os::EInOutError("Cannot create the password key " + path + ": " +
                              std::strerror(errno));
    // Readable by the group that shares the folder, written by nobody.
    bool ok = fchmod(fd, os::kKeyFileMode) == 0;
    // The data is forced out before the link gives it its final name, so another copy of the
    // program cannot find a half-written key there.
    ok = ok && write(fd, fresh.data(), fresh.size()) == ssize_t(fresh.size()) && fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = close(fd) == 0 && ok;
    int err = 0;
    if (ok && link(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    // Removed whatever the outcome; after a successful link the key lives on under its final name.
    unlink(tmp.c_str());
    // EEXIST is not a failure here. When a step before the link failed, err is still 0 and EIO
    // stands in for the message.
    if (!ok || (err != 0 && err != EEXIST))
        throw os::EInOutError("Cannot create the password key " + path + ": " +
                              std::strerror(err ? err : EIO));
    PasswordKey = err == EEXIST ? ReadKeyFile(path, missing) : fresh;
}

// ------------------------------------------------------ pass-phrase cipher

std::string CryptLine(std::string_view Line, std::string_view PassPhrase)
{
    std::string out(Line);
    // Besides leaving the line unchanged, this keeps key.size() - 1 below from wrapping on an
    // empty key.
    if (PassPhrase.empty())
        return out;
    // Upper-casing makes the letter case of the typed pass phrase irrelevant.
    std::string key = txt::UpperCase(PassPhrase);
    std::size_t k = key.size() - 1;
    for (std::size_t i = 0; i < Line.size(); ++i) {
        unsigned c = static_cast<unsigned char>(Line[i]);
        unsigned K = static_cast<unsigned char>(key[k]);
        // The result is 254 - c - K modulo 256, which undoes itself when applied twice. For c = 72
        // and K = 65, 183 + 190 = 373 gives 117; then 138 + 190 = 328 gives 72 again.
        out[i] = char(((255 - c) + (255 - K)) % 256);
        k = k == 0 ? key.size() - 1 : k - 1;
    }
    return out;
}

// ------------------------------------------------------------ unique names

std::string IntToHex8(std::uint32_t Value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out(8, '0');
    // Filled from the right, lowest four bits first, so small values keep their leading zeros:
    // 0x2F gives "0000002F".
    for (int i = 7; i >= 0; --i) {
        out[std::size_t(i)] = hex[Value & 15];
        Value >>= 4;
    }
    return out;
}

namespace {

// Mixes the UTC date and time with two tick readings. Nothing here guarantees that two calls
// differ; CreateUniqueFile settles clashes itself, while MakeUniqueId checks nothing.
std::uint32_t UniqueValue()
{
    os::Clock &clock = os::CurrentClock();
    os::DateTimeParts t = os::DecodeDateTime(clock.NowUtc());
    std::uint32_t t1 = clock.TickCount();
    std::uint32_t t2 = clock.TickCount();
    std::uint32_t hi = std::uint32_t((t.Second + t.Month) * 256 + t.Day + t.MSec) % 65536;
    std::uint32_t lo = std::uint32_t(t.Hour * 256 + t.Year + t.Month) % 65536;
    // The low 16 bits of t1 fill the lower half and those of t2 the upper half. The product is
    // taken in 64 bits and then reduced to 32.
    return (t1 % 65536) ^ std::uint32_t(std::uint64_t(t2) * 65536 % 0x100000000ull) ^
           (hi * 65536 + lo);
}

} // namespace

std::string MakeUniqueId(std::string_view Suffix)
{
    return IntToHex8(UniqueValue()) + std::string(Suffix);
}

std::string CreateUniqueFile(std::string_view Folder, std::string_view Suffix)
{
    std::string dir = os::WithSlash(os::ResolvePath(Folder));
    std::uint32_t value = UniqueValue();
    // The clock is read once and later attempts count up from that value, so a clash moves on to
    // the next number at once.
    for (int attempt = 0; attempt < 1000; ++attempt, ++value) {
        std::string name = IntToHex8(value) + std::string(Suffix);
        std::string path = dir + name;
        // A name that exists in another letter case counts as taken too.
        if (os::ResolvePath(path) != path)
            continue;
        int fd = os::CreateFileWithMode(path, O_WRONLY, os::kSharedFileMode);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        // Only a name that is already taken is worth another try; other errors would meet the next
        // name as well, so they end the search.
        if (errno != EEXIST)
            throw os::EInOutError("Cannot create a file in " + dir + ": " + std::strerror(errno));
    }
    throw os::EInOutError("Cannot create a file in " + dir + ": no free name.");
}

// ----------------------------------------------------------- token walker

void NextToken(std::string_view Text, char Delimiter, int &Position, std::string &Token)
{
    Token.clear();
    // A trailing delimiter yields one last empty token: for "a;" the first call gives "a" and
    // Position 3, which lies past the end, so the next call gives an empty token and 0. For "a;b"
    // the second call gives "b" and sets 0 directly.
    if (Position <= 0 || Position > int(Text.size())) {
        Position = 0;
        return;
    }
    int d = CharPosFrom(Text, Delimiter, Position);
    if (d > 0) {
        Token = std::string(Text.substr(std::size_t(Position - 1), std::size_t(d - Position)));
        Position = d + 1;
    } else {
        Token = std::string(Text.substr(std::size_t(Position - 1)));
        Position = 0;
    }
}

// Clamps the range instead of failing. From "hello", Index 4 and Count 10 become Index 4 and Count
// 2, giving "lo"; an Index past the end gives an empty string.
std::string SafeCopy(std::string_view Text, int Index, int Count)
{
    const int len = int(Text.size());
    if (Index < 1)
        Index = 1;
    if (Index > len + 1)
        Index = len + 1;
    if (Count < 0)
        Count = 0;
    // Comparing Count with what remains avoids adding Index and Count, which could overflow for a
    // very large Count.
    if (Count > len - Index + 1)
        Count = len - Index + 1;
    return std::string(Text.substr(std::size_t(Index - 1), std::size_t(Count)));
}

// Returns 0 when Ch does not occur from Start on, which cannot be confused with a position as
// those begin at 1.
int CharPosFrom(std::string_view Text, char Ch, int Start)
{
    if (Start < 1)
        Start = 1;
    for (std::size_t i = std::size_t(Start - 1); i < Text.size(); ++i)
        if (Text[i] == Ch)
            return int(i) + 1;
    return 0;
}

std::string GetNetUserName() { return os::NetUserName(); }

// ------------------------------------------------------------ yield window

namespace {

// Notes a quit request, which Qt does not leave in a queue to be found.
class QuitWatcher : public QObject {
public:
    // Never reset once set; a new watcher from InitYieldWindow starts again at false.
    bool QuitSeen = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            QuitSeen = true;
        // Returning false passes the event on, so the application still handles its own quit.
        return false;
    }
};

QObject *g_yield = nullptr;
// Stays null when no application object exists at InitYieldWindow, so its users test it first.
QuitWatcher *g_quit = nullptr;

} // namespace

void InitYieldWindow()
{
    // A second call changes nothing, which keeps the filter from being installed twice.
    if (g_yield)
        return;
    g_yield = new QObject;
    g_yield->setObjectName("YieldWindow");
    if (QCoreApplication::instance()) {
        g_quit = new QuitWatcher;
        QCoreApplication::instance()->installEventFilter(g_quit);
    }
}

bool ProcessYieldMessages()
{
    // Without a yield window there is nothing to deliver, and the caller is told to carry on.
    if (!g_yield)
        return true;
    // Naming the receiver limits delivery to events posted to the yield object; events for other
    // windows stay queued.
    QCoreApplication::sendPostedEvents(g_yield);
    return !(QCoreApplication::closingDown() || (g_quit && g_quit->QuitSeen));
}

void DestroyYieldWindow()
{
    // The filter is taken off before its object is deleted. Both pointers are cleared afterwards,
    // so a repeated call does nothing and InitYieldWindow can build the pair anew.
    if (g_quit && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(g_quit);
    delete g_quit;
    g_quit = nullptr;
    delete g_yield;
    g_yield = nullptr;
}
