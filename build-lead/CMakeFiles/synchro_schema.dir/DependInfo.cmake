
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/build-lead/empty.cpp" "CMakeFiles/synchro_schema.dir/empty.cpp.o" "gcc" "CMakeFiles/synchro_schema.dir/empty.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build-lead/CMakeFiles/synchro_data.dir/DependInfo.cmake"
  "/work/main/build-lead/CMakeFiles/synchro_db.dir/DependInfo.cmake"
  "/work/main/build-lead/CMakeFiles/synchro_runlog.dir/DependInfo.cmake"
  "/work/main/build-lead/CMakeFiles/synchro_platform.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
