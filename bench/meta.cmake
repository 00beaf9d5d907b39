# Metadata program benchmarks: the M scanner over the store routines' source and the
# highlighting of a long text in the code window's editor.
if(TARGET ovmetalib)
  ov_add_bench(meta_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/meta_bench.cpp LIBS ovmetalib)
  target_compile_definitions(meta_bench PRIVATE OV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
