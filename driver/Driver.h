// One run of raw2ppm, from the narrow argument vector to the exit status.
#pragma once

int RunDriver(int argc, char** argv);
