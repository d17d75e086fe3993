# Fuzzes the admission of message-channel datagrams as event packets. The
# packet code is compiled into the fuzzer for coverage feedback.
quarn_add_fuzzer(NAME events_packet_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/events_packet_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/producer/events/EventPacket.cpp
    ${PROJECT_SOURCE_DIR}/producer/gvcp/GvcpPacket.cpp
    ${PROJECT_SOURCE_DIR}/producer/gvcp/ByteReader.cpp)
