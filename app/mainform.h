// The main window: for now its start-up duties only (the hand-over from a
// second copy, the idle pass that opens a pending mail-to request, the
// minimise/restore bookkeeping and the tray icon). The frame, menus, lists
// and commands come with the main window's own work.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <string>

class QSystemTrayIcon;
class QToolButton;

// Identifier of the hand-over channel; 0 when the running copy could not
// open it (a second copy then hands nothing over).
extern std::uint16_t InstanceMessage;
// The pending mail-to request; emptied by the compose command.
extern std::string MailtoArg;
// The request text a second copy hands over (at most 255 characters).
extern std::string AtomText;

class TTarrowMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TTarrowMainForm(QWidget *parent = nullptr);
    ~TTarrowMainForm() override;

    QToolButton *NewMailBtn = nullptr;
    QSystemTrayIcon *TrayIcon1 = nullptr;

    // The tray icon is active while the window is minimised and new mail
    // has come (the icon itself appears only where the desktop has a tray).
    void SetTrayIconActive(bool active);
    bool TrayIconActive() const { return trayActive_; }

    // Restores the window when minimised, else brings it (or the window of
    // this program the user last worked in) to the front.
    void BringToFront();

public Q_SLOTS:
    // The creation step, run by the constructor.
    void FormCreate();
    // A request text handed over by a second copy: an empty text is
    // ignored; otherwise it becomes MailtoArg, the window comes to the
    // front and the compose command runs.
    void DefaultHandler(const std::string &text);
    // All of a second copy's hand-over: the request, then the activation.
    void HandOverReceived(const std::string &text);
    // The application's idle pass: a pending request opens the composer.
    void AppIdle(bool &Done);
    void Minimize();
    void Restore();
    void FormActivate();
    void TrayIcon1DblClick();
    // The compose command (for now: takes the pending request and shows the
    // composer).
    void SendMail(QObject *Sender);

Q_SIGNALS:
    // The compose command took a request (empty for a blank message).
    void ComposeRequested(const QByteArray &request);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void OnAboutToBlock();
    bool trayActive_ = false;
    bool idleRan_ = false;
};

extern TTarrowMainForm *TarrowMainForm;
