// Tarrow, the mail client: program entry.
#include "app/startup.h"

int main(int argc, char **argv) { return TarrowMain(argc, argv); }
