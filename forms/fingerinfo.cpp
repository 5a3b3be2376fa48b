/*
 * Runs a finger query for a message's sender and shows the answer in a window of its own.
 * FingerSender drives it from start to end: it ties OnIdle to the main window's message
 * processing, shows the window and calls Execute, while text for the memo goes through
 * MemoTerminal. Closing just hides the window, so the same object serves the next query, which
 * starts with an empty memo.
 */
#include "forms/fingerinfo.h"

#include "app/helpers.h"
#include "app/windowlink.h"
#include "platform/ui/qtext.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

using ms::EFingerSocketError;
using ms::TFinger;
using ms::TFingerTerminal;

TFingerInfo *FingerInfo = nullptr;

namespace {

// The finger client's view of the memo.
class MemoTerminal : public TFingerTerminal {
public:
    explicit MemoTerminal(QPlainTextEdit *memo) : memo_(memo) {}
    bool ReadOnly() const override { return memo_->isReadOnly(); }
    void SetReadOnly(bool on) override { memo_->setReadOnly(on); }
    void AddText(const std::string &text) override
    {
        // textCursor() returns a copy, so the move and the insertion leave the user's own cursor
        // alone until setTextCursor. Moving to the end also drops the copy's selection, which
        // insertText would otherwise replace.
        QTextCursor c = memo_->textCursor();
        c.movePosition(QTextCursor::End);
        c.insertText(ui::ToQ(text));
        memo_->setTextCursor(c);
        memo_->ensureCursorVisible();
    }

private:
    QPlainTextEdit *memo_;
};

} // namespace

TFingerInfo::TFingerInfo(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("FingerInfo");
    setWindowTitle("Finger Information");
    auto *layout = new QVBoxLayout(this);
    Terminal = new QPlainTextEdit(this);
    Terminal->setObjectName("Terminal");
    Terminal->setReadOnly(true);
    Terminal->setLineWrapMode(QPlainTextEdit::NoWrap);
    Terminal->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Terminal->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont fixed("Monospace");
    fixed.setStyleHint(QFont::TypeWriter);
    Terminal->setFont(fixed);
    layout->addWidget(Terminal);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    buttons->addWidget(OKBtn);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &TFingerInfo::OKBtnClick);

    terminal_ = std::make_unique<MemoTerminal>(Terminal);
    Finger1.Terminal = terminal_.get();
    Finger1.OnCanceled = [this](TFinger &) { Finger1Canceled(); };
    Finger1.OnError = [this](TFinger &) { Finger1Error(); };

    // Sized before it is moved, because rect().center() is half the current size.
    resize(520, 360);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// terminal_ is declared after Finger1 and so is destroyed before it; without this reset Finger1
// would hold a dangling pointer during its own destruction.
TFingerInfo::~TFingerInfo() { Finger1.Terminal = nullptr; }

void TFingerInfo::OKBtnClick()
{
    Terminal->clear();
    close();
}

void TFingerInfo::FormClose() { Terminal->clear(); }

void TFingerInfo::closeEvent(QCloseEvent *event)
{
    FormClose();
    QWidget::closeEvent(event);
}

void TFingerInfo::Finger1Canceled()
{
    Terminal->clear();
    close();
}

void TFingerInfo::Finger1Error()
{
    Terminal->clear();
    close();
}

void TFingerInfo::FingerSender(const std::string &Name, TWindowLink &Window)
{
    const std::string address = ExtractAddress(Name);
    try {
        // Declared inside the try block, so unwinding has released the busy hold and run Restore
        // before the handler shows its error box.
        TBusyHold hold(Window);
        // Abort, seen while the query waits, cancels it once.
        bool canceled = false;
        Finger1.OnIdle = [this, &Window, &canceled] {
            Window.ProcessMessages();
            if (Window.AbortRequested() && !canceled) {
                // Set before Cancel, so that an idle call made from within Cancel does not cancel
                // a second time.
                canceled = true;
                Finger1.Cancel();
            }
        };
        // Declared last and so destroyed first: OnIdle, which refers to the local canceled, is
        // removed before that variable ends, whether Execute returns or throws.
        struct Restore {
            TFingerInfo *f;
            ~Restore()
            {
                f->Finger1.OnIdle = nullptr;
                f->OKBtn->setEnabled(true);
            }
        } restore{this};
        Finger1.SetQuery(address);
        OKBtn->setEnabled(false);
        setWindowTitle("Finger Information");
        show();
        Finger1.Execute();
    } catch (const EFingerSocketError &) {
        ShowErrorBox(kNotSupported);
    }
}
