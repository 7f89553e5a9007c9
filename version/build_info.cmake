# Writes the version text "{rev7} ({rev12}, built {time})" into OUTPUT. The file is replaced only
# when the revision differs from the one it already holds, so the build time is the time the
# current revision was first built here.
#
# Inputs: SOURCE_DIR (the checkout), OUTPUT (the generated .cpp).

find_package(Git QUIET)
set(revision "")
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify --quiet HEAD
    OUTPUT_VARIABLE revision
    ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status)
  if(NOT git_status EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
    set(revision "")
  endif()
endif()

if(revision STREQUAL "")
  set(marker "none")
else()
  set(marker "${revision}")
endif()

if(EXISTS ${OUTPUT})
  file(STRINGS ${OUTPUT} previous REGEX "^// revision: ")
  if(previous STREQUAL "// revision: ${marker}")
    return()
  endif()
endif()

string(TIMESTAMP built "%Y-%m-%dT%H:%M:%S+00:00" UTC)
if(revision STREQUAL "")
  set(text "unknown (not a git checkout, built ${built})")
else()
  string(SUBSTRING ${revision} 0 7 rev7)
  string(SUBSTRING ${revision} 0 12 rev12)
  set(text "${rev7} (${rev12}, built ${built})")
endif()

file(WRITE ${OUTPUT}.tmp
"// Generated at build time; do not edit.
// revision: ${marker}
#include \"orvik/build_info.hpp\"

namespace orvik {

std::string_view version_text() { return \"${text}\"; }

}  // namespace orvik
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
