# Empty dependencies file for synchro_test_support.
# This may be replaced when dependencies are built.
