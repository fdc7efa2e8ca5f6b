# Run by cpack before it packs: the compiler's .comment and .note sections go from the staged
# executables, as dh_strip takes them out (lintian: binary-has-unneeded-section).
find_program(objcopy NAMES objcopy REQUIRED)
file(GLOB_RECURSE executables LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(executable IN LISTS executables)
  execute_process(COMMAND ${objcopy} --remove-section=.comment --remove-section=.note ${executable}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy could not strip the notes of ${executable}")
  endif()
endforeach()
message(STATUS "Stripped the notes of: ${executables}")
