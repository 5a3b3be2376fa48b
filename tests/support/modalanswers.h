// Answers the modal dialogs (QDialog::exec) that the code under test opens,
// for tests of windows: while the guard lives, every dialog shown modally is
// recorded by its caption and then answered, once the dialog's own loop
// runs, by the next scripted answer (default: Cancel).
//
//   ModalAnswers modals;
//   modals.Then([](QDialog &d) { qobject_cast<TKillDlg *>(&d)->OKBtn->click(); });
//   ... trigger the command ...
//   EXPECT_EQ(modals.Captions, (std::vector<std::string>{"Add To Kill List"}));
//
// Message boxes, input boxes and file dialogs go through the scripted dialog
// service instead (platform/ui/scripteddialogs.h).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class ModalAnswers : public QObject {
public:
    using Answer = std::function<void(QDialog &)>;

    ModalAnswers() { qApp->installEventFilter(this); }
    ~ModalAnswers() override { qApp->removeEventFilter(this); }
    ModalAnswers(const ModalAnswers &) = delete;
    ModalAnswers &operator=(const ModalAnswers &) = delete;

    // The answer to the next modal dialog shown.
    ModalAnswers &Then(Answer answer)
    {
        answers_.push_back(std::move(answer));
        return *this;
    }

    // The captions of the modal dialogs shown, in order.
    std::vector<std::string> Captions;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (!dialog || !dialog->isModal())
            return false;
        Captions.push_back(dialog->windowTitle().toStdString());
        Answer answer;
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
        // Answered from inside the dialog's own loop.
        QPointer<QDialog> d(dialog);
        QTimer::singleShot(0, dialog, [d, answer] {
            if (!d || !d->isVisible())
                return;
            if (answer)
                answer(*d);
            if (d && d->isVisible())
                d->reject();
        });
        return false;
    }

private:
    std::deque<Answer> answers_;
};
