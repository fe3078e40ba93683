// The last resort as main uses it: the process-wide handler (run/LastResort.h) and the line for
// an exception that reached main.
#pragma once

#include "driver/ExitStatus.h"
#include "run/LastResort.h"

// In a catch block on the main thread, once no library thread runs any more: the line for the
// exception being handled, and the status to end with.
[[nodiscard]] ExitStatus ReportEscaped() noexcept;
