file(REMOVE_RECURSE
  "CMakeFiles/synchro_dictionary.dir/empty.cpp.o"
  "CMakeFiles/synchro_dictionary.dir/empty.cpp.o.d"
  "libsynchro_dictionary.a"
  "libsynchro_dictionary.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_dictionary.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
