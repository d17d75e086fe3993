# Fuzzes EVT 3.0 decoding and the event-camera stream's packet path. The
# sources are compiled into the fuzzers so that libFuzzer gets coverage
# feedback from them.
set(evs_dir ${PROJECT_SOURCE_DIR}/producer/evs)
set(evs_gvsp_dir ${PROJECT_SOURCE_DIR}/producer/gvsp)
quarn_add_fuzzer(NAME evs_decode_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/evs_decode_fuzz.cpp ${evs_dir}/EvsTriggerEventQueue.cpp
  LIBS quarntl_core)
quarn_add_fuzzer(NAME evs_packet_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/evs_packet_fuzz.cpp ${evs_dir}/DataStreamGevUDPEvs.cpp
    ${evs_dir}/DataStreamGevUDPEvsDecoders.cpp ${evs_gvsp_dir}/DataStreamGevUDP.cpp
    ${evs_gvsp_dir}/DataStreamGevUDPReceive.cpp ${evs_gvsp_dir}/DataStreamGevUDPNoCopy.cpp
    ${evs_gvsp_dir}/ScatterPlan.cpp ${evs_gvsp_dir}/GvspPacket.cpp
  LIBS quarntl_core)
foreach(target evs_decode_fuzz evs_packet_fuzz)
  target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_link_options(${target} PRIVATE -fsanitize=address,undefined)
endforeach()
