# Fuzzes the GigE Vision chunk layout parser and the chunk features it binds.
quarn_add_fuzzer(NAME chunk_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_fuzz.cpp LIBS GenApi_gcc54_v3_3_TAVIX)
