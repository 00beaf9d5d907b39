# The store through kestrumd against SQLite in one run (store_vs_sqlite.sh drives it).
pkg_check_modules(SQLITE3 IMPORTED_TARGET sqlite3)
if(SQLITE3_FOUND)
  ov_add_bench(store_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/server_wire.cpp
               LIBS PkgConfig::SQLITE3)
endif()
