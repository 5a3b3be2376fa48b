/*
 * Carries a mail-to request from MailtoArg to the composer. It gets there by an idle pass, queued
 * when the event loop is about to wait, or by a text that a second copy hands over. Both routes
 * end in SendMail, as the New button does, and SendMail empties MailtoArg and emits
 * ComposeRequested. Window state changes arrive in changeEvent, which keeps WindowShown and the
 * tray icon in step. The application object must exist before the form is built, because
 * FormCreate connects to its event dispatcher.
 */
#include "app/mainform.h"
#include "app/helpers.h"
#include "app/startup.h"
#include "forms/sndmailform.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QWindowStateChangeEvent>

std::uint16_t InstanceMessage = 0;
std::string MailtoArg;
std::string AtomText;
TTarrowMainForm *TarrowMainForm = nullptr;

TTarrowMainForm::TTarrowMainForm(QWidget *parent) : QMainWindow(parent)
{
    setObjectName("TarrowMainForm");
    setWindowTitle("Tarrow");
    resize(800, 600);
    try {
        FormCreate();
    } catch (const std::exception &e) {
        // The rest of the creation step is skipped; start-up goes on.
        ShowApplicationError(e.what());
    }
}

TTarrowMainForm::~TTarrowMainForm()
{
    // The global is cleared only if it still points here, so destroying another instance does not
    // lose the live one.
    if (TarrowMainForm == this)
        TarrowMainForm = nullptr;
}

void TTarrowMainForm::FormCreate()
{
    QToolBar *bar = addToolBar("Tools");
    bar->setObjectName("ToolBar");
    NewMailBtn = new QToolButton(bar);
    NewMailBtn->setObjectName("NewMailBtn");
    NewMailBtn->setText("New");
    bar->addWidget(NewMailBtn);
    connect(NewMailBtn, &QToolButton::clicked, this, [this] { SendMail(NewMailBtn); });

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName("TrayIcon1");
    TrayIcon1->setToolTip("Tarrow");
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::DoubleClick)
                    TrayIcon1DblClick();
            });

    // The idle event: when the loop is about to wait, one queued pass.
    if (auto *d = QAbstractEventDispatcher::instance())
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, &TTarrowMainForm::OnAboutToBlock);
}

void TTarrowMainForm::OnAboutToBlock()
{
    // The queued pass itself wakes the loop once more; that wake-up is not
    // a new message, so it gets no second pass (the loop then waits).
    if (idleRan_) {
        // One skipped pass is enough: clearing the flag lets a request that arrives later be
        // picked up at the next wait.
        idleRan_ = false;
        return;
    }
    if (MailtoArg.empty())
        return;
    // Queued rather than called here, so the composer opens from normal event processing and not
    // inside the dispatcher's own signal.
    QMetaObject::invokeMethod(this, [this] {
        // Set before the work, so a pass that throws still counts as run.
        idleRan_ = true;
        bool done = false;
        try {
            AppIdle(done);
        } catch (const std::exception &e) {
            ShowErrorBox(e.what());
        }
    }, Qt::QueuedConnection);
}

void TTarrowMainForm::AppIdle(bool &Done)
{
    if (!MailtoArg.empty())
        SendMail(NewMailBtn);
    Done = true;
}

void TTarrowMainForm::DefaultHandler(const std::string &text)
{
    // A zero channel number means this copy could not open the channel, so the text is dropped.
    if (InstanceMessage == 0 || text.empty())
        return;
    MailtoArg = text;
    BringToFront();
    SendMail(NewMailBtn);
}

void TTarrowMainForm::HandOverReceived(const std::string &text)
{
    try {
        DefaultHandler(text);
    } catch (const std::exception &e) {
        ShowErrorBox(e.what());
    }
    // Runs even when the request was empty or failed, so starting a second copy without a request
    // still shows this window.
    BringToFront();
}

void TTarrowMainForm::BringToFront()
{
    // Leaving the minimised state reaches Restore through changeEvent, which also turns the tray
    // icon off.
    if (isMinimized()) {
        showNormal();
        activateWindow();
        return;
    }
    // The window the user last worked in, when it is another of ours.
    QWidget *target = this;
    // A modal dialog comes before the composer, because it blocks input to the other windows while
    // it is open.
    if (QWidget *popup = QApplication::activeModalWidget(); popup && popup->isVisible() && popup->isEnabled())
        target = popup;
    else if (SndMailForm && SndMailForm->isVisible() && SndMailForm->isEnabled())
        target = SndMailForm;
    target->show();
    target->raise();
    target->activateWindow();
}

void TTarrowMainForm::Minimize() { WindowShown = false; }

void TTarrowMainForm::Restore()
{
    WindowShown = true;
    SetTrayIconActive(false);
}

void TTarrowMainForm::FormActivate() { SetTrayIconActive(false); }

void TTarrowMainForm::TrayIcon1DblClick()
{
    showNormal();
    raise();
    activateWindow();
}

void TTarrowMainForm::SetTrayIconActive(bool active)
{
    // The flag is recorded even without a tray, so TrayIconActive answers the same on such
    // desktops.
    trayActive_ = active;
    if (TrayIcon1 && QSystemTrayIcon::isSystemTrayAvailable())
        TrayIcon1->setVisible(active);
}

void TTarrowMainForm::SendMail(QObject *Sender)
{
    (void)Sender;
    // The request is copied and cleared before the signal goes out. A slot that throws or lets
    // events run therefore cannot cause the same request to be composed twice.
    std::string request = MailtoArg;
    MailtoArg.clear();
    Q_EMIT ComposeRequested(QByteArray::fromStdString(request));
    if (SndMailForm) {
        SndMailForm->show();
        SndMailForm->raise();
    }
}

void TTarrowMainForm::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        auto *e = static_cast<QWindowStateChangeEvent *>(event);
        // Both states are compared because this event also reports maximising. Going from normal
        // to maximised gives false and false, so neither Minimize nor Restore runs.
        bool was = e->oldState() & Qt::WindowMinimized;
        bool now = windowState() & Qt::WindowMinimized;
        if (now && !was)
            Minimize();
        else if (was && !now)
            Restore();
    }
    QMainWindow::changeEvent(event);
}

bool TTarrowMainForm::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QMainWindow::event(event);
}

void TTarrowMainForm::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // The other forms stay alive hidden: closing the main window ends the run.
    if (event->isAccepted())
        QCoreApplication::quit();
}
