/*
 * Does nothing when run; its substance is the includes, which reach from run into shell and
 * testing.
 */
#include "run/launcher.h"

#include "shell/commands.h"
#include "testing/harness.h"

int main() { return 0; }
