#include "app/LumeretApp.h"

int main(int argc, char** argv) { return lumeret::LumeretApp::main(argc, argv); }
