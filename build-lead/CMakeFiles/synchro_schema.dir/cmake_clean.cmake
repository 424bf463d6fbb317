file(REMOVE_RECURSE
  "CMakeFiles/synchro_schema.dir/empty.cpp.o"
  "CMakeFiles/synchro_schema.dir/empty.cpp.o.d"
  "libsynchro_schema.a"
  "libsynchro_schema.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_schema.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
