file(REMOVE_RECURSE
  "CMakeFiles/synchro_reference.dir/empty.cpp.o"
  "CMakeFiles/synchro_reference.dir/empty.cpp.o.d"
  "libsynchro_reference.a"
  "libsynchro_reference.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_reference.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
