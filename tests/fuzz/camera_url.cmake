# Fuzzes the device's reading of the camera description URL that a camera names.
quarn_add_fuzzer(NAME camera_url_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_url_fuzz.cpp
  LIBS quarn_core)
