# Compiles the plugin folders under src/plugin/assets into a read-only file table
# (src/plugin/embedded_assets.h) so that the installers write them byte for byte. The
# folders are first written as installed into <build>/generated/plugin_assets, where the
# plugins' Python suites import them.
set(NUVEMO_ASSET_ROOT ${CMAKE_SOURCE_DIR}/src/plugin/assets)
set(NUVEMO_ASSET_STAGE ${CMAKE_BINARY_DIR}/generated/plugin_assets)

# Modules both plugins ship have one source under shared/: "<installed path>|<source>|<product
# word>". A source's "@PLUGIN_PRODUCT@" becomes the product word and its lines
# "# @include shared/<file>" that file (cmake/StagePluginAssets.cmake).
set(NUVEMO_ASSET_TEMPLATES
  "hermes/nuvemo/__init__.py|hermes/nuvemo/__init__.py|nuvemo-hermes-provider"
  "hermes/nuvemo/client.py|shared/client.py|nuvemo-hermes-provider"
  "hermes/nuvemo/config.py|hermes/nuvemo/config.py|nuvemo-hermes-provider"
  "tansy/nuvemo-memory/nuvemo_tansy/backend.py|tansy/nuvemo-memory/nuvemo_tansy/backend.py|nuvemo-tansy-plugin"
  "tansy/nuvemo-memory/nuvemo_tansy/client.py|shared/client.py|nuvemo-tansy-plugin"
  "tansy/nuvemo-memory/nuvemo_tansy/config.py|tansy/nuvemo-memory/nuvemo_tansy/config.py|nuvemo-tansy-plugin")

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
# Shared sources are installed only where a template names them.
list(FILTER nuvemo_asset_files EXCLUDE REGEX "^shared/")
set(nuvemo_asset_template_inputs)
foreach(template IN LISTS NUVEMO_ASSET_TEMPLATES)
  string(REPLACE "|" ";" parts "${template}")
  list(GET parts 0 installed)
  list(GET parts 1 source)
  list(APPEND nuvemo_asset_files ${installed})
  list(APPEND nuvemo_asset_template_inputs ${NUVEMO_ASSET_ROOT}/${source})
endforeach()
file(GLOB nuvemo_asset_shared CONFIGURE_DEPENDS ${NUVEMO_ASSET_ROOT}/shared/*)
list(REMOVE_DUPLICATES nuvemo_asset_files)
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
set(nuvemo_asset_inputs ${nuvemo_asset_template_inputs} ${nuvemo_asset_shared})
foreach(asset IN LISTS nuvemo_asset_ordered)
  string(APPEND nuvemo_asset_manifest "${asset}\n")
  if(EXISTS ${NUVEMO_ASSET_ROOT}/${asset})
    list(APPEND nuvemo_asset_inputs ${NUVEMO_ASSET_ROOT}/${asset})
  endif()
endforeach()
list(REMOVE_DUPLICATES nuvemo_asset_inputs)

set(NUVEMO_ASSET_MANIFEST ${CMAKE_BINARY_DIR}/generated/embedded_assets.list)
set(NUVEMO_ASSET_TEMPLATE_LIST ${CMAKE_BINARY_DIR}/generated/embedded_assets.templates)
set(NUVEMO_ASSET_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
# Rewritten only when the lists change, so a reconfigure alone does not rebuild the table.
file(CONFIGURE OUTPUT ${NUVEMO_ASSET_MANIFEST} CONTENT "${nuvemo_asset_manifest}" @ONLY)
list(JOIN NUVEMO_ASSET_TEMPLATES "\n" nuvemo_asset_template_lines)
file(CONFIGURE OUTPUT ${NUVEMO_ASSET_TEMPLATE_LIST} CONTENT "${nuvemo_asset_template_lines}\n" @ONLY)

add_custom_command(
  OUTPUT ${NUVEMO_ASSET_SOURCE}
  COMMAND ${CMAKE_COMMAND}
    -DMANIFEST=${NUVEMO_ASSET_MANIFEST}
    -DTEMPLATE_LIST=${NUVEMO_ASSET_TEMPLATE_LIST}
    -DASSET_ROOT=${NUVEMO_ASSET_ROOT}
    -DSTAGE_DIR=${NUVEMO_ASSET_STAGE}
    -P ${CMAKE_SOURCE_DIR}/cmake/StagePluginAssets.cmake
  COMMAND ${CMAKE_COMMAND}
    -DMANIFEST=${NUVEMO_ASSET_MANIFEST}
    -DASSET_ROOT=${NUVEMO_ASSET_STAGE}
    -DOUTPUT=${NUVEMO_ASSET_SOURCE}
    -P ${CMAKE_SOURCE_DIR}/cmake/GenerateEmbeddedAssets.cmake
  DEPENDS ${nuvemo_asset_inputs} ${NUVEMO_ASSET_MANIFEST} ${NUVEMO_ASSET_TEMPLATE_LIST}
    ${CMAKE_SOURCE_DIR}/cmake/StagePluginAssets.cmake ${CMAKE_SOURCE_DIR}/cmake/GenerateEmbeddedAssets.cmake
  COMMENT "Embedding plugin assets"
  VERBATIM)

add_library(nuvemo_assets STATIC ${NUVEMO_ASSET_SOURCE} ${CMAKE_SOURCE_DIR}/src/plugin/embedded_assets.h)
target_include_directories(nuvemo_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(nuvemo_assets PRIVATE nuvemo_warnings)
