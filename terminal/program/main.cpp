// dorvex: terminal and service program for the measuring devices.
#include "terminal/dorvex_main.h"

int main(int argc, char** argv) {
    if (dorvex_start(argc, argv) < 0) return -1;
    return dorvex_run();
}
