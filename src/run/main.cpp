#include "run/run.h"

int main(int argc, char **argv) {
    Run run{};
    return run_posbeam(&run, argc, argv, stdout);
}
