CMakeFiles/synchro_reference.dir/empty.cpp.o: \
 /work/main/build-lead/empty.cpp /usr/include/stdc-predef.h
