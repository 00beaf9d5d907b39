# Connection component benchmark: Read("$h") round trips through TKsmConnect and through a bare
# socket client against the same kestrumd, in one run.
if(TARGET kestrum_client)
  ov_add_bench(bench_conn SOURCES ${CMAKE_CURRENT_LIST_DIR}/conn_roundtrip.cpp LIBS kestrum_client)
endif()
