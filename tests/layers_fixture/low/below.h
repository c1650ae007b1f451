// A header of the lower layer that includes one above it: check_layers.cmake must refuse it.
#pragma once

#include "high/above.h"
