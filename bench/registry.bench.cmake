# registry_bench: the registry store with many values in one key.
add_executable(registry_bench ${CMAKE_CURRENT_LIST_DIR}/RegistryBench.cpp)
target_link_libraries(registry_bench PRIVATE travin_win32)
travin_warnings(registry_bench)
