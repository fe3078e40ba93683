# Fails when the executable links the C++ runtime's destructors of thread_local objects. With
# MinGW's threads library the runtime deletes their thread key when the process exits, a wait on a
# lock that the library's threads, ending, can leave taken: a finished run that never exits.
# Usage: cmake -DNM=<nm> -DEXE=<file> -P NoThreadExitKey.cmake
execute_process(COMMAND ${NM} ${EXE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${EXE} failed (${status})")
endif()
if(NOT symbols MATCHES "main")
  message(FATAL_ERROR "${NM} listed no main: is ${EXE} stripped?")
endif()
if(symbols MATCHES "__cxa_thread_atexit")
  message(FATAL_ERROR "${EXE} has a thread_local with a destructor: use ReusedBuffers "
                      "(output/ReusedBuffers.h) or a trivially destructible thread_local")
endif()
