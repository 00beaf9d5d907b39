# Metadata program benchmarks: the M scanner over the store routines' source and the
# highlighting of a long text in the code window's editor; ovmeta's store requests against
# kestrumd beside the bare round trip.
if(TARGET ovmetalib)
  ov_add_bench(meta_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/meta_bench.cpp LIBS ovmetalib)
  target_compile_definitions(meta_bench PRIVATE OV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  ov_add_bench(meta_store_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/meta_store_bench.cpp LIBS ovmetalib)
  target_compile_definitions(meta_store_bench PRIVATE OV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    OV_TEST_ROUTINES_DIR="${OV_ROUTINES_DIR}")
endif()
