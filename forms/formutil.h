// Small helpers the dialogs share: their bounds in the registry, help
// topics and running a handler without letting an error reach the event
// loop.
#pragma once

#include <exception>
#include <string_view>

class QWidget;

// Top and Left (and, when all is set, Width and Height) from the registry
// section, the window's current bounds as defaults.
void RestoreFormPos(QWidget *form, std::string_view section, bool all = false);
// Top, Left, Width and Height under the section.
void StoreFormPos(QWidget *form, std::string_view section);

// Opens the program's help at a topic.
void ShowHelpTopic(std::string_view topic);

// Shows an error that a handler raised, in the error box.
void ShowGuardError(const char *what);

// Runs fn; an error it raises is shown in the error box.
template <class F>
void Guard(F &&fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        ShowGuardError(e.what());
    }
}
