# Query program benchmarks: result stream intake and sort of a million rows, painting the
# crosstab grid while scrolling a million rows, and CSV export speed.
if(TARGET ovquery)
  ov_add_bench(query_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/query_bench.cpp LIBS ovquery)
endif()
