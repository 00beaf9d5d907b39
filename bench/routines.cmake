# Store routine benchmarks: fact loading, the crosstab against SQLite on the same facts, and
# the rule miner, all through the engine in-process (built once the engine's job API exists).
set(_ov_engine_ready FALSE)
file(GLOB _ov_mumps_sources ${CMAKE_SOURCE_DIR}/mumps/*.cpp)
foreach(f ${_ov_mumps_sources})
  file(STRINGS ${f} _hit REGEX "Engine::Engine\\(")
  if(_hit)
    set(_ov_engine_ready TRUE)
  endif()
endforeach()
if(TARGET mumps AND _ov_engine_ready)
  ov_add_bench(routines_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/routines_bench.cpp LIBS mumps)
  target_compile_definitions(routines_bench PRIVATE OV_DEFAULT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
