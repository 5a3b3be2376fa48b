/*
 * Opens the composer window on either a new record or a stored one. Both routes open the tables
 * first, because Table1 is used soon after, then reset the shared CC and attachment lists together
 * with the editor. The window is shown last, once the record, the text and the opener are all in
 * place.
 */
#include "forms/opencomposer.h"

#include "app/cipherlines.h"
#include "forms/attachdlg.h"
#include "forms/cclist.h"
#include "forms/getpw.h"
#include "forms/sndmailform.h"
#include "forms/sndmaillogic.h"
#include "platform/xbase/xbcursor.h"

#include <QPlainTextEdit>
#include <QTextCursor>

TComposeOpener OpenerOf(TComposeKind kind)
{
    switch (kind) {
    case TComposeKind::Reply: return TComposeOpener::Reply;
    case TComposeKind::Forward: return TComposeOpener::Forward;
    case TComposeKind::Redirect: return TComposeOpener::Redirect;
    // None here means that storing such a message marks nothing, unlike the default below, which
    // reports New.
    case TComposeKind::Postmaster: return TComposeOpener::None;
    default: return TComposeOpener::New;
    }
}

namespace {

void Prepare(TSndMailForm &form, const std::vector<std::string> &accountNames,
             const std::string &text)
{
    // CCList and AttachDlg are global and outlive one composition, so the previous message's
    // entries would otherwise turn up in this one.
    CCList->Clear();
    AttachDlg->Clear();
    form.SetFromList(accountNames);
    form.SetReDocText(kNoDocument);
    form.SetText(text);
    QTextCursor c = form.EditWindow->textCursor();
    c.movePosition(QTextCursor::Start);
    form.EditWindow->setTextCursor(c);
}

void ShowComposer(TSndMailForm &form)
{
    form.show();
    form.raise();
    form.activateWindow();
}

} // namespace

void OpenComposer(TSndMailForm &form, const TComposePlan &plan, TComposeOpener opener,
                  const std::vector<std::string> &accountNames)
{
    form.OpenTables();
    Prepare(form, accountNames, plan.Text);
    form.SetCCBoxText(plan.CCBoxText);
    form.Opener = opener;
    AppendComposeRecord(form.Table1, plan);
    ShowComposer(form);
}

void OpenComposerAgain(TSndMailForm &form, std::uint32_t recno,
                       const std::vector<std::string> &viewerLines,
                       const std::vector<std::string> &accountNames)
{
    form.OpenTables();
    xb::Cursor &c = form.Table1;
    // An edit left pending on the cursor is dropped before it moves to recno.
    if (c.State() != xb::CursorState::Browse)
        c.Cancel();
    c.Go(recno);
    std::string text = AgainText(viewerLines);
    std::string pass;
    if (c.GetLogical("ENCRYPTED")) {
        // The text to edit is the deciphered one; it goes out enciphered
        // with the same pass phrase.
        pass = AskPassPhrase().value_or(std::string());
        // No answer becomes an empty phrase; the text built from viewerLines then stays and EBODY
        // is not read.
        if (!pass.empty())
            text = AgainText(DecipherBody(c.GetMemo("EBODY"), pass));
    }
    Prepare(form, accountNames, text);
    form.SetCCBoxText("");
    form.Opener = TComposeOpener::None;
    c.Edit();
    form.StartPassPhrase = std::move(pass);
    ShowComposer(form);
}
