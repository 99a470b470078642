# Writes schema.sql into a C++ source file as one raw string, so the worker
# can create orvy.db wherever it is installed.
# Usage: cmake -DIN=schema.sql -DOUT=library_schema_sql.cpp -P embed_schema.cmake
file(READ ${IN} ORVY_SCHEMA)
string(FIND "${ORVY_SCHEMA}" ")orvy_schema\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "schema.sql holds the raw-string delimiter")
endif()
file(WRITE ${OUT}.tmp "// Generated from worker/schema.sql by embed_schema.cmake. Do not edit.\nnamespace orvy::worker {\nextern const char* const kLibrarySchemaSql;\nconst char* const kLibrarySchemaSql = R\"orvy_schema(${ORVY_SCHEMA})orvy_schema\";\n}  // namespace orvy::worker\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
