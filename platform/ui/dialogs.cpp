/*
 * Shows message, input and file dialogs through Qt, and hands sounds and links to the desktop.
 * Callers get the service in use from Dialogs(), which is the built-in Qt one unless SetDialogs
 * has put another in its place. File dialogs turn a "description|patterns" filter string into Qt's
 * form with QtFilterList, pick the starting entry with SelectedFilter and join the list for Qt.
 * Texts and paths are converted to QString on the way in and back to std::string on the way out.
 */
#include "platform/ui/dialogs.h"
#include "platform/ui/qtext.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace ui {

namespace {

QtDialogs g_qt;
// Null means the built-in service. The pointer is plain shared state without a lock, and the
// service it names must outlive its use here.
DialogService *g_current = nullptr;

QString JoinFilters(const std::vector<std::string> &list)
{
    QStringList out;
    for (const std::string &f : list)
        out << ToQ(f);
    // Qt separates the entries of a filter list with ";;".
    return out.join(";;");
}

} // namespace

DialogService &Dialogs() { return g_current ? *g_current : g_qt; }

// Returns the former pointer so that a caller can put it back later; null goes back to the Qt
// service.
DialogService *SetDialogs(DialogService *service)
{
    DialogService *prev = g_current;
    g_current = service;
    return prev;
}

// Turns "Text|*.txt;*.log|All (*.*)|*.*" into the two entries "Text (*.txt *.log)" and "All
// (*.*)". The position of an entry matters: FilterIndex counts them from 1.
std::vector<std::string> QtFilterList(std::string_view filter)
{
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // An empty filter gives no parts. Otherwise pos may equal the size once, so that a trailing
    // "|" still yields its empty last part.
    while (pos <= filter.size() && !filter.empty()) {
        std::size_t bar = filter.find('|', pos);
        if (bar == std::string_view::npos)
            bar = filter.size();
        parts.emplace_back(filter.substr(pos, bar - pos));
        pos = bar + 1;
    }
    std::vector<std::string> out;
    // Parts are taken in pairs; a last description without patterns is dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns = parts[i + 1];
        // Qt separates patterns with blanks. This has to happen before the comparison below, so a
        // description ending in "(*.a;*.b)" does not match and gets the patterns added.
        for (char &c : patterns)
            if (c == ';')
                c = ' ';
        // A description that already names its patterns keeps them once.
        const std::string named = "(" + patterns + ")";
        // Only an exact ending counts, including the brackets.
        const std::string &desc = parts[i];
        if (desc.size() >= named.size() &&
            desc.compare(desc.size() - named.size(), named.size(), named) == 0)
            out.push_back(desc);
        else
            out.push_back(desc + " " + named);
    }
    return out;
}

// Runs the box modally and returns once it is closed. The answer is mapped twice: first by the
// button pressed, then, where that gives no result, by the set of buttons shown.
MsgResult QtDialogs::MessageBox(std::string_view text, std::string_view caption, MsgIcon icon,
                                MsgButtons buttons, QWidget *owner)
{
    QMessageBox box(owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(ToQ(caption));
    box.setText(ToQ(text));
    switch (icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    QMessageBox::StandardButtons set;
    switch (buttons) {
    case MsgButtons::Ok: set = QMessageBox::Ok; break;
    case MsgButtons::OkCancel: set = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MsgButtons::YesNo: set = QMessageBox::Yes | QMessageBox::No; break;
    case MsgButtons::YesNoCancel:
        set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    case MsgButtons::RetryCancel: set = QMessageBox::Retry | QMessageBox::Cancel; break;
    case MsgButtons::AbortRetryIgnore:
        set = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
        break;
    }
    box.setStandardButtons(set);
    switch (box.exec()) {
    case QMessageBox::Ok: return MsgResult::Ok;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    case QMessageBox::Retry: return MsgResult::Retry;
    case QMessageBox::Abort: return MsgResult::Abort;
    case QMessageBox::Ignore: return MsgResult::Ignore;
    // A pressed Cancel comes this way too and gets its result from the default of the next switch.
    default: break;
    }
    // Closed with Escape or the window's close box.
    switch (buttons) {
    case MsgButtons::Ok: return MsgResult::Ok;
    // Sets without a Cancel button must answer with one of their own, so a caller never gets a
    // result it did not offer.
    case MsgButtons::YesNo: return MsgResult::No;
    case MsgButtons::AbortRetryIgnore: return MsgResult::Abort;
    default: return MsgResult::Cancel;
    }
}

std::optional<std::string> QtDialogs::InputBox(std::string_view caption, std::string_view prompt,
                                               std::string_view defaultText, bool password)
{
    bool ok = false;
    QString s = QInputDialog::getText(nullptr, ToQ(caption), ToQ(prompt),
                                      password ? QLineEdit::Password : QLineEdit::Normal,
                                      ToQ(defaultText), &ok);
    // Tested through ok and not through the text, so an accepted empty input comes back as "" and
    // a cancelled one as nothing.
    if (!ok)
        return std::nullopt;
    return FromQ(s);
}

static QString SelectedFilter(const FileDialogOptions &o, const std::vector<std::string> &list)
{
    if (list.empty())
        return {};
    // FilterIndex counts from 1: 2 picks list[1], while 0, a negative number or one past the end
    // picks the first entry. The sign is tested before the cast, which would turn a negative
    // number into a huge one.
    std::size_t i = o.FilterIndex >= 1 && std::size_t(o.FilterIndex) <= list.size()
                        ? std::size_t(o.FilterIndex - 1)
                        : 0;
    return ToQ(list[i]);
}

std::vector<std::string> QtDialogs::OpenFile(const FileDialogOptions &o)
{
    auto list = QtFilterList(o.Filter);
    QString selected = SelectedFilter(o, list);
    QString dir = PathToQ(o.InitialDir);
    // Qt takes a folder with a file name at its end as the folder to open and the file to
    // preselect.
    if (!o.FileName.empty())
        dir = dir.isEmpty() ? PathToQ(o.FileName) : dir + "/" + PathToQ(o.FileName);
    std::vector<std::string> out;
    if (o.MultiSelect) {
        for (const QString &f : QFileDialog::getOpenFileNames(nullptr, ToQ(o.Title), dir,
                                                              JoinFilters(list), &selected))
            out.push_back(PathFromQ(f));
    } else {
        QString f =
            QFileDialog::getOpenFileName(nullptr, ToQ(o.Title), dir, JoinFilters(list), &selected);
        // Cancelling gives an empty string, which must not become an entry; the caller sees an
        // empty list in both modes.
        if (!f.isEmpty())
            out.push_back(PathFromQ(f));
    }
    return out;
}

// The fallback for a service that only has SaveFile: it cannot learn which filter the user chose,
// so it reports the one asked for.
std::optional<SaveChoice> DialogService::SaveFileAs(const FileDialogOptions &options)
{
    auto name = SaveFile(options);
    if (!name)
        return std::nullopt;
    return SaveChoice{*name, options.FilterIndex};
}

std::optional<std::string> QtDialogs::SaveFile(const FileDialogOptions &o)
{
    // Relies on the SaveFileAs of this class. The fallback in DialogService calls SaveFile, so
    // going through that one would make the two call each other.
    auto r = SaveFileAs(o);
    if (!r)
        return std::nullopt;
    return r->FileName;
}

std::optional<SaveChoice> QtDialogs::SaveFileAs(const FileDialogOptions &o)
{
    auto list = QtFilterList(o.Filter);
    QString selected = SelectedFilter(o, list);
    // Built as an object and not through getSaveFileName, because the default suffix is set on it.
    QFileDialog dlg(nullptr, ToQ(o.Title), PathToQ(o.InitialDir), JoinFilters(list));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    if (!selected.isEmpty())
        dlg.selectNameFilter(selected);
    if (!o.FileName.empty())
        dlg.selectFile(PathToQ(o.FileName));
    // Qt adds this suffix to a typed name that has none.
    if (!o.DefaultExt.empty())
        dlg.setDefaultSuffix(ToQ(o.DefaultExt));
    if (!o.OverwritePrompt)
        dlg.setOption(QFileDialog::DontConfirmOverwrite);
    // The second test guards first() below against an empty list.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return std::nullopt;
    SaveChoice c;
    c.FileName = PathFromQ(dlg.selectedFiles().first());
    c.FilterIndex = 1;
    // Finds the chosen filter by its text, in the same form QtFilterList gave to the dialog; 1
    // stays when nothing matches. Of two identical entries the later one is reported.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (ToQ(list[i]) == dlg.selectedNameFilter())
            c.FilterIndex = int(i + 1);
    return c;
}

// The kind makes no difference; Qt offers a single beep.
void QtDialogs::Beep(BeepKind) { QApplication::beep(); }

void QtDialogs::PlaySoundFile(std::string_view path)
{
    // No sound library is linked: hand the file to the desktop's command-line
    // player, started with an argument list and not waited for.
    QString file = PathToQ(path);
    if (!QFileInfo::exists(file))
        return;
    // Tried in this order, and the first one installed gets the file. Without either, nothing is
    // played and the caller is not told.
    for (const char *player : {"paplay", "aplay"}) {
        QString exe = QStandardPaths::findExecutable(player);
        if (!exe.isEmpty()) {
            QProcess::startDetached(exe, {file});
            return;
        }
    }
}

bool QtDialogs::ShellOpen(std::string_view target)
{
    // A file is named by its path; anything else is an address from text.
    const QString path = PathToQ(target);
    // fromLocalFile keeps characters such as "#" as part of the path; read as an address,
    // "/tmp/a#1.txt" would lose "#1.txt" to the fragment.
    QUrl url = QFileInfo::exists(path) ? QUrl::fromLocalFile(path) : QUrl(ToQ(target));
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace ui
