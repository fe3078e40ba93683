#include "driver/Fail.h"

#include <cstdio>

ExitStatus Fail(const char* line) {
    (void)std::fputs(line, stderr); // standard error is all there is to tell it on
    return ExitStatus::Failed;
}
