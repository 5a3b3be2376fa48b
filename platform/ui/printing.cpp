/*
 * Prints lines of text through a QPainter on a QPrinter and keeps the replaceable printer behind
 * Printer(). Open must come first: it creates the painter, whose presence marks a document as open
 * for WriteLine, Close and Abort. WriteLine moves y_ down the page. The QPrinter outlives the
 * document, so a choice made in the print dialog holds for the next Open.
 */
#include "platform/ui/printing.h"

#include "platform/ui/qtext.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace ui {

namespace {

TextPrinter *g_printer = nullptr;

QtTextPrinter &QtPrinterInstance()
{
    static QtTextPrinter printer;
    return printer;
}

} // namespace

TextPrinter &Printer() { return g_printer ? *g_printer : QtPrinterInstance(); }

TextPrinter *SetPrinter(TextPrinter *printer)
{
    TextPrinter *previous = g_printer;
    g_printer = printer;
    return previous;
}

QtTextPrinter::QtTextPrinter() = default;

QtTextPrinter::~QtTextPrinter() { Abort(); }

void QtTextPrinter::SetOutputFile(const std::string &path) { output_ = path; }

bool QtTextPrinter::ChoosePrinter(QWidget *owner)
{
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer_.get(), owner);
    return dialog.exec() == QDialog::Accepted;
}

void QtTextPrinter::Open(std::string_view title, std::string_view font, int pointSize)
{
    Abort();
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (!output_.empty()) {
        printer_->setOutputFormat(QPrinter::PdfFormat);
        printer_->setOutputFileName(PathToQ(output_));
    } else if (printer_->outputFormat() == QPrinter::NativeFormat &&
               printer_->printerName().isEmpty()) {
        throw EPrintError("There is no default printer currently selected");
    }
    printer_->setDocName(ToQ(title));
    family_ = std::string(font);
    pointSize_ = pointSize;
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(printer_.get())) {
        // Without the reset, WriteLine would take the failed document for an open one.
        painter_.reset();
        throw EPrintError("Printing in progress could not be started");
    }
    y_ = 0;
}

void QtTextPrinter::WriteLine(std::string_view text, bool bold)
{
    if (!painter_)
        throw EPrintError("Printer is not currently printing");
    QFont f(ToQ(family_), pointSize_);
    f.setStyleHint(QFont::TypeWriter);
    f.setBold(bold);
    painter_->setFont(f);
    // Measured for the printer, so the height is in the same device pixels as the page.
    const QFontMetrics m(f, printer_.get());
    const int height = m.lineSpacing();
    const int pageHeight = int(printer_->pageRect(QPrinter::DevicePixel).height());
    // With a page of 1000 and lines of 300, the tops fall at 0, 300 and 600; 900 + 300 is over
    // 1000, so the fourth line starts a page. Testing y_ > 0 spares a line taller than the page a
    // blank page before it.
    if (y_ > 0 && y_ + height > pageHeight) {
        if (!printer_->newPage())
            throw EPrintError("The printer could not begin a new page");
        y_ = 0;
    }
    painter_->drawText(0, y_ + m.ascent(), ToQ(text));
    y_ += height;
}

void QtTextPrinter::Close()
{
    if (!painter_)
        return;
    const bool ok = painter_->end();
    painter_.reset();
    if (!ok)
        throw EPrintError("The document could not be sent to the printer");
}

void QtTextPrinter::Abort() noexcept
{
    if (!painter_)
        return;
    // Must come before end(), which would otherwise complete the job.
    if (printer_)
        printer_->abort();
    painter_->end();
    painter_.reset();
}

} // namespace ui
