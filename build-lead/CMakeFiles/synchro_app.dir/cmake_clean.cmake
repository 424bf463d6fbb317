file(REMOVE_RECURSE
  "CMakeFiles/synchro_app.dir/empty.cpp.o"
  "CMakeFiles/synchro_app.dir/empty.cpp.o.d"
  "libsynchro_app.a"
  "libsynchro_app.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_app.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
