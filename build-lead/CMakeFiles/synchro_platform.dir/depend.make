# Empty dependencies file for synchro_platform.
# This may be replaced when dependencies are built.
