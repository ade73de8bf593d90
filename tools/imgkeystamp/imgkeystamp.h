// The imgkeystamp command line (options described in imgkeystamp.cpp) as a
// function, so that the fuzz target runs the tool's own path.
#pragma once

// Runs the options of argv in order; the exit status of the tool.
int ImgKeyStampRun(int argc, char** argv);
