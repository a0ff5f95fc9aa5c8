# Commit and build date are read at build time, so a rebuild after a new commit restamps.
add_custom_target(nuvemo_build_stamp
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DOUT=${CMAKE_BINARY_DIR}/generated/build_stamp.h
    -DVERSION=${NUVEMO_VERSION}
    -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildStamp.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/generated/build_stamp.h
  COMMENT "Stamping build information")
