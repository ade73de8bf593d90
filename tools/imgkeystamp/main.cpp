#include "tools/imgkeystamp/imgkeystamp.h"

int main(int argc, char** argv) { return ImgKeyStampRun(argc, argv); }
