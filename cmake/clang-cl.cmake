# clang in MSVC mode over the MinGW-w64 headers, for `make msvc-check`: it compiles every object
# with the build's `if(MSVC)` flags to find what Visual Studio would refuse. Nothing links: there
# are no Windows libraries here, so programs and DLLs are only touched (clang-cl-objects.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# Debian names clang-cl only inside LLVM's own folder, beside the clang it links to.
find_program(CLANG_FOR_CL NAMES clang REQUIRED)
get_filename_component(clang_real ${CLANG_FOR_CL} REALPATH)
get_filename_component(clang_bin ${clang_real} DIRECTORY)
find_program(CLANG_CL NAMES clang-cl PATHS ${clang_bin} NO_DEFAULT_PATH REQUIRED)
find_program(LLD_LINK NAMES lld-link PATHS ${clang_bin} REQUIRED)
find_program(LLVM_LIB NAMES llvm-lib PATHS ${clang_bin} REQUIRED)
find_program(LLVM_RC NAMES llvm-rc PATHS ${clang_bin} REQUIRED)
find_program(LLVM_MT NAMES llvm-mt PATHS ${clang_bin})

set(CMAKE_C_COMPILER ${CLANG_CL})
set(CMAKE_CXX_COMPILER ${CLANG_CL})
set(CMAKE_RC_COMPILER ${LLVM_RC})
set(CMAKE_LINKER ${LLD_LINK})
set(CMAKE_AR ${LLVM_LIB})
if(LLVM_MT)
  set(CMAKE_MT ${LLVM_MT})
endif()
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
# The compiler checks would link a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/clang-cl-objects.cmake)
# Windows' own threads, as under Visual Studio: MinGW-w64's pthread.h is no Windows SDK header.
set(gtest_disable_pthreads ON CACHE BOOL "")

# The headers: MinGW-w64's C++ library first (its #include_next finds the C headers after it),
# then the Windows and C headers.
set(MINGW_ROOT /usr/x86_64-w64-mingw32)
file(GLOB mingw_cxx LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*/include/c++)
list(SORT mingw_cxx COMPARE NATURAL ORDER DESCENDING)
list(GET mingw_cxx 0 mingw_cxx)
set(header_flags "-imsvc ${mingw_cxx} -imsvc ${mingw_cxx}/x86_64-w64-mingw32 -imsvc ${MINGW_ROOT}/include")
# Those headers take their MSVC paths only half way: with a GNU version they use the attribute
# forms clang accepts, and a __declspec macro makes them mark imports. __STRICT_ANSI__ as the
# C++ library expects under -std=c++17; setjmp with one argument, as clang's intrin.h declares it
# for the Windows SDK's setjmp.h. None of this reaches the sources' own checks: _MSC_VER
# is set, and the grep of tools/msvc-check.sh looks at the sources themselves.
set(mingw_flags "/clang:-fgnuc-version=12 /D__STRICT_ANSI__ /DUSE_NO_MINGW_SETJMP_TWO_ARGS \"/D__declspec(x)=__declspec(x)\"")
set(CMAKE_C_FLAGS_INIT "${header_flags} ${mingw_flags}")
set(CMAKE_CXX_FLAGS_INIT "${header_flags} ${mingw_flags}")
set(CMAKE_RC_FLAGS_INIT "-I ${MINGW_ROOT}/include")

set(CMAKE_FIND_ROOT_PATH ${MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
