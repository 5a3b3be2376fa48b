// The scripted printer for tests: records every document and its lines,
// answers the print dialog from a queue, and can be told to fail.
//
//   ui::ScriptedPrinter printer;
//   ui::ScopedPrinter use(printer);
//   printer.DialogAnswers.push_back(true);
//   ... run the command ...
//   EXPECT_EQ(printer.Documents.back().Lines[2].Text, "   Tarrow ...");
//
// An empty dialog queue answers Cancel and counts the call in Unscripted.
#pragma once

#include "platform/ui/printing.h"

#include <deque>
#include <vector>

namespace ui {

class ScriptedPrinter : public TextPrinter {
public:
    struct Line {
        std::string Text;
        bool Bold = false;
    };
    struct Document {
        std::string Title, Font;
        int PointSize = 0;
        std::vector<Line> Lines;
        bool Closed = false;  // Close ran to its end
        bool Aborted = false; // Abort was called
    };

    std::deque<bool> DialogAnswers;
    int Dialogs = 0;    // print dialogs shown
    int Unscripted = 0; // of which not answered by the queue
    std::vector<Document> Documents;
    // Failures: Open fails; WriteLine fails at this 0-based line (-1 never);
    // Close fails.
    bool FailOpen = false;
    int FailAtLine = -1;
    bool FailClose = false;

    bool IsOpen() const { return open_; }

    bool ChoosePrinter(QWidget *owner = nullptr) override;
    void Open(std::string_view title, std::string_view font, int pointSize) override;
    void WriteLine(std::string_view text, bool bold) override;
    void Close() override;
    void Abort() noexcept override;

private:
    bool open_ = false;
};

} // namespace ui
