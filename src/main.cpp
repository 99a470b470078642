/*
 * Passes the command line to run_app, whose result becomes the exit status.
 */
#include "shell/startup.h"

int main(int argc, char** argv) { return orvy::shell::run_app(argc, argv); }
