// One run of raw2ppm, from the narrow argument vector to the exit status.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include "driver/ExitStatus.h"

[[nodiscard]] ExitStatus RunDriver(int argc, char** argv);
