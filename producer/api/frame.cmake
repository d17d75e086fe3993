# The exported GenTL frame: error stack, handles, typed answers, module base,
# registry of open modules, persistence store and the exported functions.
target_sources(quarntl_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BaseModule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileUtility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTL.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GenTLHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandleArena.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InfoUtility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Persist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortableUtil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProtectedDeviceRegistry.cpp)
