#include "forms/preferences.h"

TPreferences *Preferences = nullptr;

TPreferences::TPreferences(QWidget *parent) : QDialog(parent) { setObjectName("Preferences"); }
