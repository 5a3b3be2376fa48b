// The program with a few reports on stdout, for the two-process tests:
//   READY splash=<0|1> forms=<n> umask=<octal>   the first copy is up
//   REQUEST <len> <text>             the compose command took a request
//   HANDOVER <len>                   a second copy handed over
//   SECOND handed=<0|1> forms=<n>    a second copy is ending
#include "forms/mainform.h"
#include "forms/sndmailform.h"
#include "forms/startup.h"

#include <QApplication>
#include <cstdio>
#include <sys/stat.h>

namespace {

int LiveForms()
{
    int n = 0;
    if (QApplication::instance())
        for (QWidget *w : QApplication::topLevelWidgets())
            n += w->metaObject()->className()[0] == 'T' ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    StartupHooks hooks;
    hooks.FormsCreated = [] {
        QObject::connect(TarrowMainForm, &TTarrowMainForm::ComposeRequested,
                         [](const QByteArray &r) {
                             std::printf("REQUEST %d %s\n", int(r.size()), r.constData());
                         });
        const mode_t mask = umask(0);
        umask(mask);
        std::printf("READY splash=%d forms=%d umask=%03o\n", SplashWasShown() ? 1 : 0, LiveForms(),
                    unsigned(mask));
    };
    hooks.HandOverReceived = [](const std::string &text) {
        std::printf("HANDOVER %d\n", int(text.size()));
    };
    hooks.Finished = [](bool first, bool handed) {
        if (!first)
            std::printf("SECOND handed=%d forms=%d\n", handed ? 1 : 0, LiveForms());
    };
    return TarrowMain(argc, argv, hooks);
}
