# Checks that a release zip holds exactly the tool and its documents under one top folder.
#   cmake -DCONFIG=<build>/CPackConfig.cmake -P CheckZip.cmake
# checks the zip that cpack made in that build tree; or, to make the zip first into a private
# folder and expect a given name:
#   cmake -DCPACK=<cpack> -DCONFIG=<CPackConfig.cmake> -DWORK=<dir> -DNAME=<top folder> -P ...
cmake_minimum_required(VERSION 3.25)

get_filename_component(CONFIG ${CONFIG} ABSOLUTE)
if(NOT DEFINED NAME)
  include(${CONFIG})
  set(NAME ${CPACK_PACKAGE_FILE_NAME})
endif()
if(DEFINED CPACK)
  file(REMOVE_RECURSE ${WORK})
  execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${WORK} RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed (${result}):\n${output}")
  endif()
  set(ZIP ${WORK}/${NAME}.zip)
else()
  get_filename_component(build ${CONFIG} DIRECTORY)
  set(ZIP ${build}/${NAME}.zip)
  set(WORK ${build}/_CPack_Packages/check)
  file(REMOVE_RECURSE ${WORK})
endif()
if(NOT EXISTS ${ZIP})
  message(FATAL_ERROR "no package ${ZIP}")
endif()

set(expected ${NAME}/CHANGELOG.md ${NAME}/INSTALL.txt ${NAME}/LICENSE ${NAME}/README.md
             ${NAME}/raw2ppm.exe)

file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${ZIP} RESULT_VARIABLE result
                OUTPUT_VARIABLE listing)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${ZIP}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$") # folder entries
list(SORT entries)
list(SORT expected)
if(NOT entries STREQUAL expected)
  string(REPLACE ";" "\n  " got "${entries}")
  string(REPLACE ";" "\n  " want "${expected}")
  message(FATAL_ERROR "${ZIP} holds\n  ${got}\nexpected\n  ${want}")
endif()

# The exe in the zip is a Windows program, not an empty file or some other stand-in.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE result)
file(READ ${WORK}/unpacked/${NAME}/raw2ppm.exe magic LIMIT 2 HEX)
if(NOT result EQUAL 0 OR NOT magic STREQUAL "4d5a")
  message(FATAL_ERROR "raw2ppm.exe in ${ZIP} is not an executable (starts with '${magic}')")
endif()
string(REPLACE ";" ", " files "${entries}")
message(STATUS "${ZIP} holds exactly ${files}")
