# Table program benchmarks: intake of a million-row table stream, a frame of the result grid,
# the CSV and tab-delimited exports, and Show Results end to end through kestrumd.
if(TARGET ovtable)
  ov_add_bench(table_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_bench.cpp LIBS ovtable)
  ov_add_bench(table_e2e SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_e2e.cpp LIBS ovtable)
  target_compile_definitions(table_e2e PRIVATE OV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    OV_TEST_ROUTINES_DIR="${OV_ROUTINES_DIR}")
endif()
