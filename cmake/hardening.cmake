# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature asked for:
# fortified functions and format checks (CPPFLAGS, CXXFLAGS), the stack protector, and a
# read-only relocation table bound at start (LDFLAGS: relro and now). The build type keeps the
# optimisation and debug flags, so -g and -O are left out. Not under the sanitizers, whose Debug
# build _FORTIFY_SOURCE cannot work in.
option(STOWIT_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
find_program(STOWIT_DPKG_BUILDFLAGS dpkg-buildflags)
if(STOWIT_HARDENING AND STOWIT_DPKG_BUILDFLAGS AND NOT STOWIT_SANITIZE)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${STOWIT_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      continue()
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-g$|^-O|^-ffile-prefix-map=")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
    message(STATUS "Hardening ${kind}: ${flags}")
  endforeach()
endif()
