#include <gtest/gtest.h>

#include "TestImages.h"
