# Writes OUT, a C++ header that holds the text of every DIR/*.sql file as a raw string literal,
# in file name order: the schema files stay the one source of the tables.
file(GLOB files ${DIR}/*.sql)
list(SORT files)
set(text "// Generated from stations/schema/*.sql by stations/embed_schema.cmake: do not edit.\n")
string(APPEND text "#pragma once\n\nnamespace grd::schema_files {\n\ninline constexpr const char* kSql[] = {\n")
foreach(file IN LISTS files)
  file(READ ${file} sql)
  string(APPEND text "    R\"grdsql(${sql})grdsql\",\n")
endforeach()
string(APPEND text "};\n\n}  // namespace grd::schema_files\n")
file(WRITE ${OUT}.tmp "${text}")
configure_file(${OUT}.tmp ${OUT} COPYONLY)
