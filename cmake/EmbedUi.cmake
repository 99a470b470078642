# Compresses the built interface (ui/dist) into a table compiled into the
# program. The table is sorted by path; lookups compare the path byte for byte.
add_executable(orvy-embed ${PROJECT_SOURCE_DIR}/tools/embed_files.cpp)
target_link_libraries(orvy-embed PRIVATE PkgConfig::BROTLI)

set(ORVY_UI_DIST ${PROJECT_SOURCE_DIR}/ui/dist CACHE PATH "The built interface to embed")
file(GLOB_RECURSE ORVY_UI_FILES CONFIGURE_DEPENDS ${ORVY_UI_DIST}/*)
set(ORVY_UI_TABLE_SOURCE ${PROJECT_BINARY_DIR}/generated/ui_files.cpp)
add_custom_command(
  OUTPUT ${ORVY_UI_TABLE_SOURCE}
  COMMAND orvy-embed ${ORVY_UI_DIST} ${ORVY_UI_TABLE_SOURCE}
  DEPENDS orvy-embed ${ORVY_UI_FILES}
  COMMENT "Compressing the interface files"
  VERBATIM)
