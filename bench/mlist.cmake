# M list codec benchmark: building and reading lists of growing size.
ov_add_bench(mlist_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mlist_bench.cpp LIBS kestrum_client)
