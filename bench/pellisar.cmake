# Embedded engine benchmark: slot-1 calls per second from the main thread and from a second
# thread in one run (built beside the library, which it loads with dlopen).
if(TARGET pellisar)
  add_executable(pellisar_threads ${CMAKE_CURRENT_LIST_DIR}/pellisar_threads.cpp)
  target_include_directories(pellisar_threads PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(pellisar_threads PRIVATE PELLISAR_LIBRARY="$<TARGET_FILE:pellisar>")
  target_link_libraries(pellisar_threads PRIVATE ov_warnings Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(pellisar_threads PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(pellisar_threads pellisar)
endif()
