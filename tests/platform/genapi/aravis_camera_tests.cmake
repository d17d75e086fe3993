# Our GenApi layer over the Aravis fake camera, opened through the producer in a test network.
if(TARGET quarntl AND TARGET quarn_consumer_session)
  quarn_add_test(NAME aravis_camera_genapi_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/aravis_camera_test.cpp
    LIBS quarn_consumer_session quarntl GenApi_gcc54_v3_3_TAVIX GCBase_gcc54_v3_3_TAVIX quarn_testnet
    LABELS network
    TIMEOUT 300)
endif()
