#include "cli/run.h"

int main(int argc, char** argv) { return nuvemo::cli::run(argc, argv); }
