/*
 * Passes control to LumeretApp::main and returns its exit code.
 */
#include "app/LumeretApp.h"
#include "selfcheck/CheckModes.h"

int main(int argc, char** argv) { return lumeret::LumeretApp::main(argc, argv, lumeret::checkModeRunners()); }
