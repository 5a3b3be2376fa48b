// The program's picture, shown by the splash window and the about box.
#pragma once

#include <QPixmap>

QPixmap ProgramPicture();
