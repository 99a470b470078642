#pragma once
#include "testing/harness.h"
