// The main of test programs whose threads enter COM apartments or run the outputs on threads of
// their own. Under Wine such a process was seen to stall in its exit after every test had passed,
// until CTest's time limit failed it; once the results are out, nothing is left to do, so the
// process ends here.
#include <cstdio>

#include <windows.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(result));
    return result;
}
