# Fails when the executable can delete a thread key: with MinGW's threads library that delete waits
# on a lock that the library's threads, ending, can leave taken, and a finished run never exits.
# The C++ runtime deletes one when the process exits once a thread_local with a destructor was
# made (its __cxa_thread_atexit); the one key left, for thread_local data without one, is made
# before any thread can hold that lock and is never deleted.
# Usage: cmake -DOBJDUMP=<objdump> -DEXE=<file> -P NoThreadExitKey.cmake
execute_process(COMMAND ${OBJDUMP} -d ${EXE} OUTPUT_VARIABLE code RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${EXE} failed (${status})")
endif()
if(NOT code MATCHES "call +[0-9a-f]+ <pthread_key_create>")
  message(FATAL_ERROR "no call of pthread_key_create in ${EXE}: has the build changed its threads?")
endif()
if(code MATCHES "<__cxa_thread_atexit>:")
  message(FATAL_ERROR "${EXE} has a thread_local with a destructor: use ReusedBuffers "
                      "(output/ReusedBuffers.h) or a trivially destructible thread_local")
endif()
if(code MATCHES "(call|jmp) +[0-9a-f]+ <pthread_key_delete>")
  message(FATAL_ERROR "${EXE} calls pthread_key_delete")
endif()
