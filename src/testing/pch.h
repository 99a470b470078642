// Precompiled header for the tests.
#pragma once
#include "core/pch.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
