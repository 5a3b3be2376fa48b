#include "forms/folders.h"

TFolders *Folders = nullptr;

TFolders::TFolders(QWidget *parent) : QDialog(parent) { setObjectName("Folders"); }
