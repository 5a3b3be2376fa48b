// A control's enter and exit events: the focus arriving at the control, and
// the focus leaving it for another control of the same window.
//
// Qt reports the exit after the next control already has the focus. An exit
// handler may show a message and put the focus back; while it runs, the
// exits and entries that this causes are not reported again, so two
// checked fields cannot bounce the focus between them. The focus leaving
// because the window itself lost it, because a pop-up opened or because the
// program moved it, is no exit.
// Buttons that must work while a field holds a wrong value (Cancel, Help)
// should not take the focus (Qt::NoFocus).
#pragma once

#include <functional>

class QWidget;

namespace ui {

// Calls enter and exit (either may be empty) for the widget's focus
// changes, for as long as the widget lives. Handlers must not throw.
void OnEnterExit(QWidget *widget, std::function<void()> enter, std::function<void()> exit);

// True while an exit handler runs.
bool InExitHandler();

} // namespace ui
