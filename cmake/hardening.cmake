# Optimised builds get the hardening the distribution gives its own packages: fortified libc
# calls, stack protector, full RELRO with BIND_NOW and position-independent executables. The
# flags come from dpkg-buildflags when it is there, so they follow the distribution (and a
# packager's DEB_BUILD_MAINT_OPTIONS); elsewhere a fixed equivalent set is used. Stack clash
# protection, which newer dpkg-buildflags give on their own, is added where the compiler knows it
# and the distribution's flags lack it. (Control-flow protection is left to the distribution: it
# only takes effect when the C library's start files carry it too, and Debian 12's do not.)
#
# Debug and sanitizer builds keep their own flags: fortification needs optimisation, and the
# sanitizers bring their own checks. The fuzz targets are a project of their own.

option(ORVIK_HARDENING "Build optimised builds with the distribution's hardening flags" ON)

if(NOT ORVIK_HARDENING OR ORVIK_SANITIZE OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_program(DPKG_BUILDFLAGS_EXECUTABLE dpkg-buildflags)
if(DPKG_BUILDFLAGS_EXECUTABLE)
  set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  if(maint_options STREQUAL "")
    set(maint_options "hardening=+all")
  endif()
  # The build type keeps deciding optimisation and debug information.
  foreach(flags CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint_options}"
              "DEB_${flags}_MAINT_STRIP=-g -O2" ${DPKG_BUILDFLAGS_EXECUTABLE} --get ${flags}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE value
      OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(ORVIK_HARDENING_${flags} UNIX_COMMAND "${value}")
  endforeach()
  set(source "dpkg-buildflags")
else()
  set(ORVIK_HARDENING_CFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
  set(ORVIK_HARDENING_CXXFLAGS ${ORVIK_HARDENING_CFLAGS})
  set(ORVIK_HARDENING_CPPFLAGS -D_FORTIFY_SOURCE=2)
  set(ORVIK_HARDENING_LDFLAGS -Wl,-z,relro -Wl,-z,now)
  set(source "built-in defaults")
endif()

include(CheckCCompilerFlag)
check_c_compiler_flag(-fstack-clash-protection ORVIK_HAS_STACK_CLASH_PROTECTION)
if(ORVIK_HAS_STACK_CLASH_PROTECTION AND NOT "${ORVIK_HARDENING_CFLAGS}" MATCHES "-fstack-clash-protection")
  list(APPEND ORVIK_HARDENING_CFLAGS -fstack-clash-protection)
  list(APPEND ORVIK_HARDENING_CXXFLAGS -fstack-clash-protection)
endif()

add_compile_options(
  "$<$<COMPILE_LANGUAGE:C>:${ORVIK_HARDENING_CFLAGS}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${ORVIK_HARDENING_CXXFLAGS}>"
  ${ORVIK_HARDENING_CPPFLAGS})
add_link_options(${ORVIK_HARDENING_LDFLAGS})
message(STATUS "Hardening flags from ${source}")
