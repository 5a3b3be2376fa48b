// Tarrow, the mail client: program entry.
#include "forms/startup.h"

int main(int argc, char **argv) { return TarrowMain(argc, argv); }
