file(REMOVE_RECURSE
  "CMakeFiles/synchro_data.dir/empty.cpp.o"
  "CMakeFiles/synchro_data.dir/empty.cpp.o.d"
  "libsynchro_data.a"
  "libsynchro_data.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_data.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
