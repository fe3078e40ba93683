#include "driver/LastResort.h"

static_assert(ExitStatus::Failed == ExitStatus(1), "run/LastResort.cpp ends with status 1");

ExitStatus ReportEscaped() noexcept {
    WriteToStandardError(detail::EscapedLine()); // standard error is all there is
    return ExitStatus::Failed;
}
