# A separate writer process for the cross-process install-marks test.
add_executable(core_marks_writer ${CMAKE_CURRENT_SOURCE_DIR}/core/helpers/marks_writer.cpp)
target_link_libraries(core_marks_writer PRIVATE nuvemo)
if(TARGET test_core)
  add_dependencies(test_core core_marks_writer)
endif()
