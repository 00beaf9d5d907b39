# Chart benchmarks: building the series of a million-cell result with its first frame, later
# frames of every style flat and 3D, a pie of 100,000 slices, and WMF/EMF pictures.
if(TARGET ovquery)
  ov_add_bench(chart_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_bench.cpp LIBS ovquery)
endif()
