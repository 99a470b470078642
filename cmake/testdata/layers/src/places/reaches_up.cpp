#include "places/reaches_up.h"

#include "host/command.h"
#include "run/launcher.h"
