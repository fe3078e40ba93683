// A run that could not start says why in one line.
#pragma once

#include "driver/ExitStatus.h"

// Writes line (ending in "\n") on standard error; the status of a run that could not start.
ExitStatus Fail(const char* line, ExitStatus status = ExitStatus::Failed);
