#include "forms/formutil.h"
#include "app/helpers.h"
#include "platform/ui/dialogs.h"

#include <QRect>
#include <QWidget>
#include <algorithm>

void RestoreFormPos(QWidget *form, std::string_view section, bool all)
{
    const QRect g = form->geometry();
    const int top = RegReadInt(section, "Top", g.y());
    const int left = RegReadInt(section, "Left", g.x());
    if (all)
        form->setGeometry(left, top, std::max(80, RegReadInt(section, "Width", g.width())),
                          std::max(60, RegReadInt(section, "Height", g.height())));
    else
        form->move(left, top);
}

void StoreFormPos(QWidget *form, std::string_view section)
{
    const QRect g = form->geometry();
    SaveFormPos(g.y(), g.x(), g.width(), g.height(), section);
}

void ShowHelpTopic(std::string_view)
{
    // The help file has one entry point; topics are not addressed separately.
    ui::Dialogs().ShellOpen(AppDir + "tarrow.hlp");
}

void ShowGuardError(const char *what) { ShowErrorBox(what); }
