file(REMOVE_RECURSE
  "CMakeFiles/synchro_devtools.dir/empty.cpp.o"
  "CMakeFiles/synchro_devtools.dir/empty.cpp.o.d"
  "libsynchro_devtools.a"
  "libsynchro_devtools.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_devtools.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
