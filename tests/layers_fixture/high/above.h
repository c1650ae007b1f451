// A header of the upper layer, which may include the lower one, and a bare
// name of a header that has a folder, which it must not.
#pragma once

#include "below.h"
#include "low/below.h"
