// "Attachments": the attachment list of the composition in progress (file
// paths, one a line, in the order added) and the attachment encoding
// ("Mime" or "UUEncode", any text may be typed). The composer shows it
// modally, fills and reads the list and reads the encoding.
//
// Browse and files dropped on the dialog add existing regular files, no
// duplicate test; Delete removes the selected line; Cancel puts the list
// back as it was when the dialog was shown.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QListWidget;
class QPushButton;

class TAttachDlg : public QDialog {
    Q_OBJECT
public:
    explicit TAttachDlg(QWidget *parent = nullptr);

    QListWidget *Attachments = nullptr;
    QComboBox *Encoding = nullptr;
    QPushButton *BrowseBtn = nullptr, *OKBtn = nullptr, *CancelBtn = nullptr;

    std::vector<std::string> Lines() const;
    void SetLines(const std::vector<std::string> &paths);
    void AddLine(const std::string &path);
    bool HasLine(const std::string &path) const;
    void Clear();
    std::string EncodingText() const;
    void SetEncodingText(const std::string &text);

public Q_SLOTS:
    void BrowseBtnClick();
    void CancelBtnClick();
    // Files dropped on the dialog (paths as the system names them).
    void DropFile1DropFile(const std::vector<std::string> &files);
    void AttachmentsKeyUp(int key);

protected:
    void showEvent(QShowEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void reject() override;

private:
    std::vector<std::string> shown_; // the list when the dialog was shown
};

extern TAttachDlg *AttachDlg;

// The local files a drop carries, as paths the system names.
std::vector<std::string> DroppedFiles(const class QMimeData *data);
