# M engine benchmarks: Google Benchmark cases for the interpreter, and engine_run, which times
# one M program for bench/engine_vs_gtm.sh (the same programs run by GT.M when installed).
if(TARGET mumps)
  ov_add_bench(engine_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp LIBS mumps)
  ov_add_bench(engine_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_run.cpp LIBS mumps)
endif()
# The parser fuzz target: libFuzzer with clang, a random-mutation driver otherwise.
if(TARGET mumps)
  add_executable(engine_fuzz ${CMAKE_CURRENT_LIST_DIR}/engine_fuzz.cpp)
  target_link_libraries(engine_fuzz PRIVATE mumps ov_warnings Threads::Threads)
  set_target_properties(engine_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_definitions(engine_fuzz PRIVATE OV_LIBFUZZER)
    target_compile_options(engine_fuzz PRIVATE -fsanitize=fuzzer,address)
    target_link_options(engine_fuzz PRIVATE -fsanitize=fuzzer,address)
  endif()
endif()
