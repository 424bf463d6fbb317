# Empty dependencies file for synchro_data.
# This may be replaced when dependencies are built.
