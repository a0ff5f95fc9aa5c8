set(commit "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(commit "")
  endif()
endif()
string(TIMESTAMP date "%Y-%m-%dT%H:%M:%SZ" UTC)
set(content "#pragma once\n#define NUVEMO_BUILD_VERSION \"${VERSION}\"\n#define NUVEMO_BUILD_COMMIT \"${commit}\"\n#define NUVEMO_BUILD_DATE \"${date}\"\n")
# Only the date changes between rebuilds of one commit; keep the old header when the
# commit is the same so an unchanged tree does not relink on every build.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  string(REGEX REPLACE "#define NUVEMO_BUILD_DATE \"[^\"]*\"" "" old_wo_date "${old}")
  string(REGEX REPLACE "#define NUVEMO_BUILD_DATE \"[^\"]*\"" "" new_wo_date "${content}")
  if(old_wo_date STREQUAL new_wo_date)
    return()
  endif()
endif()
file(WRITE ${OUT} "${content}")
