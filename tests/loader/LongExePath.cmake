# Runs one LongExePath test of loader_test from a copy placed at a path too long for a Windows
# program to start. Host side: -DEMULATOR (list joined by |), -DPROGRAM, -DROOT, -DTEST.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
get_filename_component(binDir "${PROGRAM}" DIRECTORY)

file(REMOVE_RECURSE "${ROOT}")
file(MAKE_DIRECTORY "${ROOT}/fixtures")
file(GLOB fixtures "${binDir}/loader_fixture_*.dll")
file(COPY ${fixtures} DESTINATION "${ROOT}/fixtures")

# The emulator shows the host's root directory as drive Z:, so a host path of n characters is
# a Windows path of n + 2.
string(LENGTH "${ROOT}" rootLength)
if(TEST STREQUAL "CutShortPathGivesNoFactory")
  # Cut to 260 characters, the path ends inside the long name.
  string(REPEAT "d" 240 longName)
  set(exe "${ROOT}/anc/${longName}/loader_test.exe")
elseif(TEST STREQUAL "DirectoryTooLongToSplitGivesNoFactory")
  # A directory part (after the drive) of exactly 256 characters, a one-character file name:
  # 259 characters in all.
  math(EXPR padding "256 - ${rootLength} - 2")
  string(REPEAT "d" ${padding} longName)
  set(exe "${ROOT}/${longName}/t")
else()
  message(FATAL_ERROR "unknown test ${TEST}")
endif()
get_filename_component(exeDir "${exe}" DIRECTORY)
file(MAKE_DIRECTORY "${exeDir}")
file(COPY_FILE "${PROGRAM}" "${exe}")

execute_process(COMMAND ${EMULATOR} "${exe}" --loader-scenario --gtest_filter=LongExePath.${TEST}
                WORKING_DIRECTORY "${ROOT}" RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "LongExePath.${TEST} failed (${result}); its folder stays: ${ROOT}")
endif()
file(REMOVE_RECURSE "${ROOT}")
