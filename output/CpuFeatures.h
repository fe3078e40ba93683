// What the processor and the system can run, asked once with CPUID.
#pragma once

[[nodiscard]] bool CpuHasSsse3();
// AVX2 in the processor and YMM state saved by the system across thread switches.
[[nodiscard]] bool CpuHasAvx2();
