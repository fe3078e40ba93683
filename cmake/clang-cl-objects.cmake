# Read after the platform's own rules (CMAKE_USER_MAKE_RULES_OVERRIDE of cmake/clang-cl.cmake):
# programs and DLLs are not linked, since no Windows libraries are here; their files are only
# touched so that the build goes on to every object. Static libraries are archived as usual.
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")
  set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "<CMAKE_COMMAND> -E touch <TARGET> <TARGET_IMPLIB>")
  set(CMAKE_${lang}_CREATE_SHARED_MODULE "<CMAKE_COMMAND> -E touch <TARGET>")
endforeach()
