#include "places/fine.h"

#include "core/text.h"
#include "host/command.h"
