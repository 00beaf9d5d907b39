# Global storage benchmark: a million SETs in 5000-update commits, then $ORDER and $QUERY walks.
if(TARGET mumps)
  ov_add_bench(storage_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_bench.cpp LIBS mumps)
endif()
