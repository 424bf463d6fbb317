file(REMOVE_RECURSE
  "CMakeFiles/synchro_test_support.dir/__/empty.cpp.o"
  "CMakeFiles/synchro_test_support.dir/__/empty.cpp.o.d"
  "libsynchro_test_support.a"
  "libsynchro_test_support.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_test_support.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
