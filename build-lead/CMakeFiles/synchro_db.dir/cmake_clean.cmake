file(REMOVE_RECURSE
  "CMakeFiles/synchro_db.dir/empty.cpp.o"
  "CMakeFiles/synchro_db.dir/empty.cpp.o.d"
  "libsynchro_db.a"
  "libsynchro_db.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_db.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
