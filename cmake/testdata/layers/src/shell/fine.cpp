#include "shell/shell_test_world.h"

#include "places/fine.h"
#include "run/launcher.h"
