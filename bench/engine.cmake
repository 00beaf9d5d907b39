# M engine benchmarks: Google Benchmark cases for the interpreter, and engine_run, which times
# one M program for bench/engine_vs_gtm.sh (the same programs run by GT.M when installed).
if(TARGET mumps)
  ov_add_bench(engine_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp LIBS mumps)
  ov_add_bench(engine_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_run.cpp LIBS mumps)
endif()
