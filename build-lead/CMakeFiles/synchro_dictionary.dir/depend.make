# Empty dependencies file for synchro_dictionary.
# This may be replaced when dependencies are built.
