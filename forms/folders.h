// "Folders": the editor of the user-folder list. The main window's "Message
// Folders" command fills FolderList (sorted), shows the dialog modally and,
// on OK only, writes Names() back to folders.dat.
#pragma once

#include <QDialog>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QListWidget;
class QPushButton;

// A user folder's name as typed into "New": trimmed and cut to the width of
// the message table's MBOX field (then trimmed again); nothing when that
// leaves no name or the name holds a control character (it would break
// folders.dat, which holds one name a line).
std::optional<std::string> CleanFolderName(std::string_view typed);
// The width of MBOX.
inline constexpr std::size_t kFolderNameWidth = 32;

class TFolders : public QDialog {
    Q_OBJECT
public:
    explicit TFolders(QWidget *parent = nullptr);

    QListWidget *FolderList = nullptr;
    QPushButton *NewBtn = nullptr, *DeleteBtn = nullptr, *OKBtn = nullptr, *CancelBtn = nullptr;

    // The list, in display order.
    std::vector<std::string> Names() const;
    void SetNames(const std::vector<std::string> &names);

public Q_SLOTS:
    // Asks for a name and appends it unless the list holds it already
    // (letter case not distinguished).
    void NewBtnClick();
    // After a confirmation, removes the selected name. Nothing happens when
    // the list is empty or no name is selected.
    void DeleteBtnClick();
};

extern TFolders *Folders;
