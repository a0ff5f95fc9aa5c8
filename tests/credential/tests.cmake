# A separate writer process for the cross-process credential test.
add_executable(credential_writer ${CMAKE_CURRENT_SOURCE_DIR}/credential/helpers/credential_writer.cpp)
target_link_libraries(credential_writer PRIVATE nuvemo)
if(TARGET test_credential)
  add_dependencies(test_credential credential_writer)
endif()
