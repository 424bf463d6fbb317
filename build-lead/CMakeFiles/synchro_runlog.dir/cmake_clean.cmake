file(REMOVE_RECURSE
  "CMakeFiles/synchro_runlog.dir/src/runlog/run_log.cpp.o"
  "CMakeFiles/synchro_runlog.dir/src/runlog/run_log.cpp.o.d"
  "libsynchro_runlog.a"
  "libsynchro_runlog.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/synchro_runlog.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
