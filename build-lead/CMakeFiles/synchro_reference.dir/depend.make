# Empty dependencies file for synchro_reference.
# This may be replaced when dependencies are built.
