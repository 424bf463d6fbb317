file(REMOVE_RECURSE
  "CMakeFiles/synchro_platform.dir/src/platform/codepage.cpp.o"
  "CMakeFiles/synchro_platform.dir/src/platform/codepage.cpp.o.d"
  "libsynchro_platform.a"
  "libsynchro_platform.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_platform.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
