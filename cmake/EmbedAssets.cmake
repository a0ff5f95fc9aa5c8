# Compiles the plugin folders under src/plugin/assets into a read-only file table
# (src/plugin/embedded_assets.h) so that the installers write them byte for byte.
set(NUVEMO_ASSET_ROOT ${CMAKE_SOURCE_DIR}/src/plugin/assets)

# Install order of each host folder; files not listed here follow in name order.
set(NUVEMO_ASSET_INSTALL_ORDER
  hermes/nuvemo/__init__.py
  hermes/nuvemo/client.py
  hermes/nuvemo/config.py
  hermes/nuvemo/plugin.yaml
  hermes/nuvemo/README.md
  tansy/nuvemo-memory/tansy-plugin.toml
  tansy/nuvemo-memory/README.md
  tansy/nuvemo-memory/nuvemo_tansy/__init__.py
  tansy/nuvemo-memory/nuvemo_tansy/backend.py
  tansy/nuvemo-memory/nuvemo_tansy/client.py
  tansy/nuvemo-memory/nuvemo_tansy/config.py)

file(GLOB_RECURSE nuvemo_asset_files CONFIGURE_DEPENDS RELATIVE ${NUVEMO_ASSET_ROOT} ${NUVEMO_ASSET_ROOT}/*)
# Interpreter caches and hidden files (editor swap files, .DS_Store) are never installed.
list(FILTER nuvemo_asset_files EXCLUDE REGEX "(^|/)(__pycache__|\\.[^/]*)(/|$)|\\.py[co]$")
list(SORT nuvemo_asset_files)

set(nuvemo_asset_ordered)
foreach(asset IN LISTS NUVEMO_ASSET_INSTALL_ORDER)
  if(NOT asset IN_LIST nuvemo_asset_files)
    message(FATAL_ERROR "Embedded plugin file missing: src/plugin/assets/${asset}")
  endif()
  list(APPEND nuvemo_asset_ordered ${asset})
endforeach()
foreach(asset IN LISTS nuvemo_asset_files)
  if(NOT asset IN_LIST nuvemo_asset_ordered)
    list(APPEND nuvemo_asset_ordered ${asset})
  endif()
endforeach()

set(nuvemo_asset_manifest "")
set(nuvemo_asset_inputs)
foreach(asset IN LISTS nuvemo_asset_ordered)
  string(APPEND nuvemo_asset_manifest "${asset}\n")
  list(APPEND nuvemo_asset_inputs ${NUVEMO_ASSET_ROOT}/${asset})
endforeach()

set(NUVEMO_ASSET_MANIFEST ${CMAKE_BINARY_DIR}/generated/embedded_assets.list)
set(NUVEMO_ASSET_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
# Rewritten only when the list changes, so a reconfigure alone does not rebuild the table.
file(CONFIGURE OUTPUT ${NUVEMO_ASSET_MANIFEST} CONTENT "${nuvemo_asset_manifest}" @ONLY)

add_custom_command(
  OUTPUT ${NUVEMO_ASSET_SOURCE}
  COMMAND ${CMAKE_COMMAND}
    -DMANIFEST=${NUVEMO_ASSET_MANIFEST}
    -DASSET_ROOT=${NUVEMO_ASSET_ROOT}
    -DOUTPUT=${NUVEMO_ASSET_SOURCE}
    -P ${CMAKE_SOURCE_DIR}/cmake/GenerateEmbeddedAssets.cmake
  DEPENDS ${nuvemo_asset_inputs} ${NUVEMO_ASSET_MANIFEST} ${CMAKE_SOURCE_DIR}/cmake/GenerateEmbeddedAssets.cmake
  COMMENT "Embedding plugin assets"
  VERBATIM)

add_library(nuvemo_assets STATIC ${NUVEMO_ASSET_SOURCE} ${CMAKE_SOURCE_DIR}/src/plugin/embedded_assets.h)
target_include_directories(nuvemo_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuvemo_assets PRIVATE nuvemo_warnings)
