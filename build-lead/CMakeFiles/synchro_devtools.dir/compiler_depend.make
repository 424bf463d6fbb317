# Empty compiler generated dependencies file for synchro_devtools.
# This may be replaced when dependencies are built.
