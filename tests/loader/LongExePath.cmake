# Runs LongExePath.LoadsTheLibraryBesideIt from a copy of loader_test placed at a path too long
# for a Windows program to start. Host side: -DEMULATOR (list joined by |), -DPROGRAM, -DROOT,
# -DLAYOUT.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
get_filename_component(binDir "${PROGRAM}" DIRECTORY)

file(REMOVE_RECURSE "${ROOT}")
file(MAKE_DIRECTORY "${ROOT}/fixtures")
file(GLOB fixtures "${binDir}/loader_fixture_*.dll" "${binDir}/raw2ppm_companion.dll")
file(COPY ${fixtures} DESTINATION "${ROOT}/fixtures")

# The emulator shows the host's root directory as drive Z:, so a host path of n characters is
# a Windows path of n + 2.
string(LENGTH "${ROOT}" rootLength)
if(LAYOUT STREQUAL "Path276")
  # 276 characters in all: past MAX_PATH, within the first larger buffer.
  set(length 276)
  math(EXPR padding "${length} - ${rootLength} - 2 - 17")
  string(REPEAT "d" ${padding} longName)
  set(exe "${ROOT}/${longName}/loader_test.exe")
elseif(LAYOUT STREQUAL "Directory256")
  # A directory part (after the drive) of exactly 256 characters and a one-character file name:
  # 259 in all, one past what a 256-unit directory buffer holds.
  set(length 259)
  math(EXPR padding "256 - ${rootLength} - 2")
  string(REPEAT "d" ${padding} longName)
  set(exe "${ROOT}/${longName}/t")
elseif(LAYOUT STREQUAL "Path600")
  # Past twice MAX_PATH, in folders of 100 characters: the buffer grows more than once.
  set(length 600)
  string(REPEAT "d" 100 level)
  set(exe "${ROOT}")
  string(LENGTH "${exe}/loader_test.exe" exeLength)
  # Folders up to 580 at most, so that the last name has room whatever the root's length.
  while(exeLength LESS 480)
    string(APPEND exe "/${level}")
    string(LENGTH "${exe}/loader_test.exe" exeLength)
  endwhile()
  math(EXPR padding "${length} - ${exeLength} - 2 - 1")
  string(REPEAT "e" ${padding} last)
  set(exe "${exe}/${last}/loader_test.exe")
else()
  message(FATAL_ERROR "unknown layout ${LAYOUT}")
endif()
string(LENGTH "${exe}" exeLength)
math(EXPR windowsLength "${exeLength} + 2")
if(NOT windowsLength EQUAL length)
  message(FATAL_ERROR "the layout's path has ${windowsLength} characters, not ${length}")
endif()
get_filename_component(exeDir "${exe}" DIRECTORY)
file(MAKE_DIRECTORY "${exeDir}")
file(COPY_FILE "${PROGRAM}" "${exe}")

execute_process(COMMAND ${EMULATOR} "${exe}" --loader-scenario
                        --gtest_filter=LongExePath.LoadsTheLibraryBesideIt
                WORKING_DIRECTORY "${ROOT}" RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "LongExePath.${LAYOUT} failed (${result}); its folder stays: ${ROOT}")
endif()
file(REMOVE_RECURSE "${ROOT}")
