#include "driver/Fail.h"

#include <cstdio>

#include "win/WriteText.h"

ExitStatus Fail(const char* line, ExitStatus status) {
    (void)WriteText(stderr, line); // standard error is all there is to tell it on
    return status;
}
