# Rules program benchmarks: intake of 100,000 rule lines into the result views and the sort by
# confidence, exports of 100,000 rules and a PDF of 5,000 (rules_bench); a whole run of the
# Baskets demo rules through kestrumd, server and client time apart (rules_run_bench).
if(TARGET ovrules)
  ov_add_bench(rules_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_bench.cpp LIBS ovrules)
  ov_add_bench(rules_run_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rules_run_bench.cpp LIBS ovrules)
  target_include_directories(rules_run_bench PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(rules_run_bench PRIVATE OV_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    OV_TEST_ROUTINES_DIR="${OV_ROUTINES_DIR}")
endif()
