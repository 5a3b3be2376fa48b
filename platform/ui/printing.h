// Printing text: a channel to the printer that takes lines one after
// another in one fixed font, plain or bold, and leaves the page breaks to
// the printer. Every print of the program goes through ui::Printer(),
// never straight to Qt. The program runs with the Qt implementation
// (QtTextPrinter); tests install a ScriptedPrinter
// (platform/ui/scriptedprinter.h) with ScopedPrinter and assert the lines.
//
//   ui::TextPrinter &p = ui::Printer();
//   if (!p.ChoosePrinter()) return;          // the print dialog
//   p.Open("Message", "Courier New", 10);
//   p.WriteLine("   Subject: Hello", true);
//   p.Close();                               // Abort() after a failure
//
// Texts are the program's byte strings (Windows-1252).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

class QPrinter;
class QPainter;
class QWidget;

namespace ui {

// A printer that cannot be opened or written to.
class EPrintError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TextPrinter {
public:
    virtual ~TextPrinter() = default;
    // The print dialog: false when the user cancelled it.
    virtual bool ChoosePrinter(QWidget *owner = nullptr) = 0;
    // Starts a document. Throws EPrintError when the printer cannot start.
    virtual void Open(std::string_view title, std::string_view font, int pointSize) = 0;
    // One line; a new page begins when the page is full. Throws EPrintError.
    virtual void WriteLine(std::string_view text, bool bold) = 0;
    // Ends the document and hands it to the printer. Throws EPrintError.
    virtual void Close() = 0;
    // Drops an open document (after a failure); never throws.
    virtual void Abort() noexcept = 0;
};

// The printer in use: the Qt one unless another was installed.
TextPrinter &Printer();
// Installs a printer (nullptr restores the Qt one); returns the previous.
TextPrinter *SetPrinter(TextPrinter *printer);

class ScopedPrinter {
public:
    explicit ScopedPrinter(TextPrinter &printer) : previous_(SetPrinter(&printer)) {}
    ~ScopedPrinter() { SetPrinter(previous_); }
    ScopedPrinter(const ScopedPrinter &) = delete;
    ScopedPrinter &operator=(const ScopedPrinter &) = delete;

private:
    TextPrinter *previous_;
};

// The Qt implementation: the system's default printer, or the one chosen
// in the print dialog; with an output file set, a PDF file instead.
class QtTextPrinter : public TextPrinter {
public:
    QtTextPrinter();
    ~QtTextPrinter() override;
    // Prints into a PDF file instead of a printer (empty: the printer).
    void SetOutputFile(const std::string &path);

    bool ChoosePrinter(QWidget *owner = nullptr) override;
    void Open(std::string_view title, std::string_view font, int pointSize) override;
    void WriteLine(std::string_view text, bool bold) override;
    void Close() override;
    void Abort() noexcept override;

private:
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    std::string output_;
    std::string family_;
    int pointSize_ = 10;
    int y_ = 0;
};

} // namespace ui
