file(REMOVE_RECURSE
  "CMakeFiles/synchro_backup.dir/empty.cpp.o"
  "CMakeFiles/synchro_backup.dir/empty.cpp.o.d"
  "libsynchro_backup.a"
  "libsynchro_backup.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_backup.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
