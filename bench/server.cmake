# kestrumd load tool (driven by server_load.sh) and throughput benchmark.
ov_add_bench(server_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_load.cpp ${CMAKE_CURRENT_LIST_DIR}/server_wire.cpp)
ov_add_bench(server_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/server_wire.cpp)
