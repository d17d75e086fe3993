# Fuzzes the GigE Vision event adapter's message parsing and the event features it binds.
quarn_add_fuzzer(NAME event_adapter_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_adapter_fuzz.cpp
  LIBS GenApi_gcc54_v3_3_TAVIX)
