tests/CMakeFiles/synchro_test_support.dir/__/empty.cpp.o: \
 /work/main/build-lead/empty.cpp /usr/include/stdc-predef.h
