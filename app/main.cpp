// Tarrow, the mail client: program entry.
#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarrow");
    std::puts("Tarrow: the mail library is being built; the main window is not there yet.");
    return 0;
}
