/*
 * Keeps print jobs in memory. Open starts a new entry in Documents, WriteLine adds to the last
 * one, and Close or Abort ends it; open_ ties these calls together.
 */
#include "platform/ui/scriptedprinter.h"

namespace ui {

bool ScriptedPrinter::ChoosePrinter(QWidget *)
{
    ++Dialogs;
    if (DialogAnswers.empty()) {
        ++Unscripted;
        return false;
    }
    const bool answer = DialogAnswers.front();
    DialogAnswers.pop_front();
    return answer;
}

void ScriptedPrinter::Open(std::string_view title, std::string_view font, int pointSize)
{
    if (FailOpen)
        throw EPrintError("Printer selected is not valid");
    Document d;
    d.Title = std::string(title);
    d.Font = std::string(font);
    d.PointSize = pointSize;
    Documents.push_back(std::move(d));
    open_ = true;
}

void ScriptedPrinter::WriteLine(std::string_view text, bool bold)
{
    if (!open_)
        throw EPrintError("Printer is not currently printing");
    Document &d = Documents.back();
    if (FailAtLine >= 0 && int(d.Lines.size()) == FailAtLine)
        throw EPrintError("Printer is out of paper");
    d.Lines.push_back({std::string(text), bold});
}

void ScriptedPrinter::Close()
{
    if (!open_)
        return;
    // Cleared before the failure, so an Abort after a failed Close does nothing and neither flag
    // is set.
    open_ = false;
    if (FailClose)
        throw EPrintError("The document could not be sent to the printer");
    Documents.back().Closed = true;
}

void ScriptedPrinter::Abort() noexcept
{
    if (!open_)
        return;
    open_ = false;
    Documents.back().Aborted = true;
}

} // namespace ui
