#include "src/main/entry.h"

int main(int argc, char** argv) { varlo::app::shell_main(argc, argv); }
