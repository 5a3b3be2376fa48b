// The printer in use and the Qt text printer, which writes a PDF file when
// told to, so its pages can be counted without a printer.
#include "platform/ui/printing.h"
#include "platform/ui/scriptedprinter.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

QApplication &App()
{
    static int argc = 1;
    static char name[] = "test_printing";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Pages of a PDF file as Qt writes it: one "/Type /Page" object each.
int PdfPages(const std::string &pdf)
{
    int pages = 0;
    for (std::size_t p = pdf.find("/Type /Page"); p != std::string::npos;
         p = pdf.find("/Type /Page", p + 1))
        if (pdf.compare(p, 12, "/Type /Pages") != 0)
            ++pages;
    return pages;
}

class Printing : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        char tmpl[] = "/tmp/tarrow-print-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

} // namespace

TEST_F(Printing, InstalledPrinterIsTheOneInUse)
{
    ui::ScriptedPrinter fake;
    ui::TextPrinter *before = &ui::Printer();
    {
        ui::ScopedPrinter use(fake);
        EXPECT_EQ(&ui::Printer(), &fake);
    }
    EXPECT_EQ(&ui::Printer(), before);
}

TEST_F(Printing, QtPrinterBreaksPagesWhenFull)
{
    struct Case {
        int lines;
        bool onePage;
    } cases[] = {{3, true}, {200, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        const std::string out = dir + "/out" + std::to_string(c.lines) + ".pdf";
        ui::QtTextPrinter p;
        p.SetOutputFile(out);
        p.Open("Message", "Courier New", 10);
        for (int i = 0; i < c.lines; ++i)
            p.WriteLine("   line " + std::to_string(i) + " \xe9t\xe9", i % 2 == 0);
        p.Close();
        const std::string pdf = ReadFile(out);
        ASSERT_EQ(pdf.rfind("%PDF", 0), 0u);
        if (c.onePage)
            EXPECT_EQ(PdfPages(pdf), 1);
        else
            EXPECT_GE(PdfPages(pdf), 3); // some 60 lines a page
    }
}

TEST_F(Printing, QtPrinterRefusesLinesWhenNotOpen)
{
    ui::QtTextPrinter p;
    EXPECT_THROW(p.WriteLine("x", false), ui::EPrintError);
    p.Close(); // nothing open: nothing to do
    p.Abort();
    // A file that cannot be written fails to open.
    p.SetOutputFile(dir + "/no/such/folder/out.pdf");
    EXPECT_THROW(p.Open("Message", "Courier New", 10), ui::EPrintError);
}
